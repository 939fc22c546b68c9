// The real helper, vantorel-ocr-helper, with Tesseract and the installed trained data, through
// the application's recognition entry: a rendered line comes back read, and this process never
// maps Tesseract.
#include "platform/TextRecognitionHelperEngine.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "TaskResult.h"
#include "capture/text-recognition/TextRecognition.h"

namespace {

// The line below has 41 characters, so one wrong character (1/41, about 0.024) passes and two
// (about 0.049) fail.
constexpr double kMaxLatinErrorRate = 0.03;

// Edit distance divided by the expected length: insertions, deletions and substitutions cost 1
// each, so "text" read as "tent" gives 1/4. Two rows suffice because a cell needs just the row
// above and its left neighbour. After the last swap the finished row is in `previous`. An empty
// expectation gives 0 instead of dividing by zero.
double characterErrorRate(const QString& expected, const QString& actual)
{
    std::vector<int> previous(std::size_t(actual.size()) + 1);
    std::vector<int> current(previous.size());
    for (std::size_t j = 0; j < previous.size(); ++j)
        previous[j] = int(j);
    for (qsizetype i = 1; i <= expected.size(); ++i) {
        current[0] = int(i);
        for (qsizetype j = 1; j <= actual.size(); ++j)
            current[std::size_t(j)] = std::min({previous[std::size_t(j)] + 1, current[std::size_t(j - 1)] + 1,
                previous[std::size_t(j - 1)] + (expected[i - 1] != actual[j - 1] ? 1 : 0)});
        std::swap(previous, current);
    }
    return expected.isEmpty() ? 0 : double(previous[std::size_t(actual.size())]) / double(expected.size());
}

}  // namespace

TEST(TextRecognitionHelperTesseractTest, TheHelperReadsARenderedLine)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    // Without merging, and with the family checked next, a missing font stops the test instead of
    // being silently replaced by another.
    font.setStyleStrategy(QFont::NoFontMerging);
    ASSERT_EQ(QFontInfo(font).family(), QStringLiteral("DejaVu Sans")) << "the test needs fonts-dejavu-core";
    const QString line = QStringLiteral("Press Ctrl+C to copy the recognised text.");
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(line) + 48, metrics.height() * 2 + 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(250, 250, 250));
    {
        // The painter's scope ends before the image is handed on, so painting is finished by then.
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(QColor(32, 33, 36));
        painter.drawText(24, 16 + metrics.ascent(), line);
    }

    auto engine = std::make_shared<TextRecognitionHelperEngine>(nullptr, QStringLiteral(VANTOREL_OCR_HELPER));
    EXPECT_TRUE(engine->supportedRecognitionLanguages().contains(QStringLiteral("en-US")));
    engine->prepare({{QStringLiteral("en-US")}});
    // Taken after `prepare` and compared after the recognition, to show that one helper process
    // served both.
    const int helper = engine->helperPid();
    EXPECT_GT(helper, 0);
    const QString read = taskResult(recognizeTextAsync(image, engine));
    EXPECT_LE(characterErrorRate(line, read.trimmed()), kMaxLatinErrorRate) << read.toStdString();
    EXPECT_EQ(engine->helperPid(), helper);

    // Read after the recognition, when a library loaded for it would already be mapped.
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    EXPECT_FALSE(maps.readAll().contains("libtesseract"));

    engine->releaseSpareMemory();
    EXPECT_EQ(engine->helperPid(), 0);
}
