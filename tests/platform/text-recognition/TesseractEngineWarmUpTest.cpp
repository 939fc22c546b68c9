// The Tesseract engine's warm-up over the installed trained data, with the pool's engine
// starts counted: what prepare() starts is the engine the next recognition takes, and idle
// engines end when the spare memory is released.
#include "platform/tesseract/TesseractTextRecognitionEngine.h"

#include <atomic>
#include <memory>

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// One line of interface text, 16 px, dark on light.
QImage oneLine(const QString& text)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(text) + 48, metrics.height() + 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(250, 250, 250));
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(QColor(32, 33, 36));
    painter.drawText(24, 16 + metrics.ascent(), text);
    return image;
}

QString joined(const std::vector<RecognizedTextObservation>& observations)
{
    QStringList texts;
    for (const RecognizedTextObservation& observation : observations)
        texts << observation.topCandidate.value_or(QString());
    return texts.join(QLatin1Char(' '));
}

}  // namespace

TEST(TesseractEngineWarmUpTest, TheFirstRecognitionTakesTheEngineTheWarmUpStarted)
{
    auto starts = std::make_shared<std::atomic<int>>(0);
    TesseractTextRecognitionEngine engine({}, {}, [starts](const QString& dataPath, const QString& languages) {
        ++*starts;
        return TesseractEnginePool::startEngine(dataPath, languages);
    });
    const TextRecognitionRequest english {{QStringLiteral("en-US")}, false};

    engine.prepare(english);
    EXPECT_EQ(*starts, 1) << "the warm-up starts the engine the layout leases first";
    engine.prepare(english);
    EXPECT_EQ(*starts, 1) << "a second warm-up starts none while one is idle";

    // One line: its layout and its reading both take the warmed engine.
    const std::vector<RecognizedTextObservation> read = engine.recognize(oneLine("Copy the image"), english);
    EXPECT_EQ(joined(read), QStringLiteral("Copy the image"));
    EXPECT_EQ(*starts, 1) << "the recognition started a second engine";
    EXPECT_EQ(engine.lastReaderCount(), 1) << "a one-line image needs one reader";
    EXPECT_EQ(engine.startedEngines(), 1);

    // Idle engines, the warmed one among them, end with the spare memory.
    engine.releaseSpareMemory();
    EXPECT_EQ(engine.startedEngines(), 0);
    EXPECT_EQ(engine.startedEngineBytes(), 0);
}

TEST(TesseractEngineWarmUpTest, WarmsTheFirstLanguageStringThatLoads)
{
    auto record = std::make_shared<QStringList>();
    TesseractTextRecognitionEngine engine({}, {}, [record](const QString& dataPath, const QString& languages) {
        record->append(languages);
        // The Chinese data stands for data that is installed but broken.
        if (languages.startsWith(QStringLiteral("chi_sim")))
            return TesseractEnginePool::EnginePointer();
        return TesseractEnginePool::startEngine(dataPath, languages);
    });
    engine.prepare({{QStringLiteral("zh-Hans"), QStringLiteral("en-US")}, false});
    EXPECT_EQ(*record, QStringList({"chi_sim+eng", "eng"}));
    EXPECT_EQ(engine.startedEngines(), 1);
}
