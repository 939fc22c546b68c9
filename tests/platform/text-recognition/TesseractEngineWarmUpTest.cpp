// The Tesseract engine's warm-up over the installed trained data, with the pool's engine
// starts counted: what prepare() starts are the engines the next recognition takes first, and
// idle engines end when the spare memory is released.
#include "platform/tesseract/TesseractTextRecognitionEngine.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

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

// The engine starts, recorded from any thread.
struct StartRecord {
    std::mutex mutex;
    QStringList languages;

    void add(const QString& started)
    {
        std::lock_guard lock(mutex);
        languages.append(started);
    }
    QStringList sorted()
    {
        std::lock_guard lock(mutex);
        QStringList all = languages;
        all.sort();
        return all;
    }
};

TEST(TesseractEngineWarmUpTest, TheFirstRecognitionTakesTheEnginesTheWarmUpStarted)
{
    auto starts = std::make_shared<StartRecord>();
    TesseractTextRecognitionEngine engine({}, {}, [starts](const QString& dataPath, const QString& languages) {
        starts->add(languages);
        return TesseractEnginePool::startEngine(dataPath, languages);
    });
    const TextRecognitionRequest request {{QStringLiteral("zh-Hans"), QStringLiteral("en-US")}, false};
    const auto record = [&] { return std::make_shared<QStringList>(starts->sorted()); };

    engine.prepare(request);
    EXPECT_EQ(*record(), QStringList({"chi_sim", "eng"}))
        << "the warm-up starts the engines of the Chinese probe and the English probe";
    engine.prepare(request);
    EXPECT_EQ(record()->size(), 2) << "a second warm-up starts none while they are idle";

    // One line: its probes take the warmed engines, and English reads it.
    const std::vector<RecognizedTextObservation> read = engine.recognize(oneLine("Copy the image"), request);
    EXPECT_EQ(joined(read), QStringLiteral("Copy the image"));
    EXPECT_EQ(record()->size(), 2) << "the recognition started more: " << record()->join(", ").toStdString();
    EXPECT_EQ(engine.lastReaderCount(), 1) << "a one-line image needs one reader";
    EXPECT_EQ(engine.startedEngines(), 2);

    // Idle engines, the warmed ones among them, end with the spare memory.
    engine.releaseSpareMemory();
    EXPECT_EQ(engine.startedEngines(), 0);
    EXPECT_EQ(engine.startedEngineBytes(), 0);
}

TEST(TesseractEngineWarmUpTest, WarmsTheFirstLanguageThatLoads)
{
    auto starts = std::make_shared<StartRecord>();
    TesseractTextRecognitionEngine engine({}, {}, [starts](const QString& dataPath, const QString& languages) {
        starts->add(languages);
        // The Chinese data stands for data that is installed but broken.
        if (languages.startsWith(QStringLiteral("chi_sim")))
            return TesseractEnginePool::EnginePointer();
        return TesseractEnginePool::startEngine(dataPath, languages);
    });
    engine.prepare({{QStringLiteral("zh-Hans"), QStringLiteral("en-US")}, false});
    // The English engine is the Latin probe's and, Chinese failing, the first loading language's.
    EXPECT_EQ(starts->sorted(), QStringList({"chi_sim", "eng"}));
    EXPECT_EQ(engine.startedEngines(), 1);
}

// The two engines start side by side: the Chinese start waits until the English one has begun,
// which never happens when they start one after the other.
TEST(TesseractEngineWarmUpTest, StartsTheProbesEnginesSideBySide)
{
    auto englishBegun = std::make_shared<std::promise<void>>();
    std::shared_future<void> begun = englishBegun->get_future().share();
    auto overlapped = std::make_shared<std::atomic<bool>>(false);
    TesseractTextRecognitionEngine engine({}, {}, [=](const QString& dataPath, const QString& languages) {
        if (languages == QStringLiteral("eng"))
            englishBegun->set_value();
        else
            *overlapped = begun.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        return TesseractEnginePool::startEngine(dataPath, languages);
    });
    engine.prepare({{QStringLiteral("zh-Hans"), QStringLiteral("en-US")}, false});
    EXPECT_TRUE(*overlapped) << "the Chinese engine started alone";
    EXPECT_EQ(engine.startedEngines(), 2);
}
