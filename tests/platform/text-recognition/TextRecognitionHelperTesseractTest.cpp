// The real helper, vantorel-ocr-helper, with Tesseract and the installed trained data, through
// the application's recognition entry: a rendered line comes back read, and this process never
// maps Tesseract; a picture of noise costs the helper no more work than its bound.
#include "platform/TextRecognitionHelperEngine.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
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
#include "platform/tesseract/ReadingWorkBudget.h"

#include <unistd.h>

namespace {

constexpr double kMaxLatinErrorRate = 0.03;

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

// The processor time process `pid` has spent so far (user and system), from /proc.
std::chrono::milliseconds processorTime(int pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    // The fields after the command's name, which ends with the last ')': state is the first.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (fields.size() < 13 || ticks <= 0)
        return {};
    return std::chrono::milliseconds((fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / ticks);
}

}  // namespace

TEST(TextRecognitionHelperTesseractTest, TheHelperReadsARenderedLine)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    font.setStyleStrategy(QFont::NoFontMerging);
    ASSERT_EQ(QFontInfo(font).family(), QStringLiteral("DejaVu Sans")) << "the test needs fonts-dejavu-core";
    const QString line = QStringLiteral("Press Ctrl+C to copy the recognised text.");
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(line) + 48, metrics.height() * 2 + 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(250, 250, 250));
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(QColor(32, 33, 36));
        painter.drawText(24, 16 + metrics.ascent(), line);
    }

    auto engine = std::make_shared<TextRecognitionHelperEngine>(nullptr, QStringLiteral(VANTOREL_OCR_HELPER));
    EXPECT_TRUE(engine->supportedRecognitionLanguages().contains(QStringLiteral("en-US")));
    engine->prepare({{QStringLiteral("en-US")}});
    const int helper = engine->helperPid();
    EXPECT_GT(helper, 0);
    const QString read = taskResult(recognizeTextAsync(image, engine));
    EXPECT_LE(characterErrorRate(line, read.trimmed()), kMaxLatinErrorRate) << read.toStdString();
    EXPECT_EQ(engine->helperPid(), helper);

    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    EXPECT_FALSE(maps.readAll().contains("libtesseract"));

    engine->releaseSpareMemory();
    EXPECT_EQ(engine->helperPid(), 0);
}

// A 300 × 300 picture of 16-bit noise, in which the layout finds a "line" every few pixels and
// every language is tried on each, is read within the work bound of its size (with room for
// the layout, which the bound cannot cut short): it took the helper 14 s of processor time.
TEST(TextRecognitionHelperTesseractTest, ReadingNoiseCostsTheHelperNoMoreThanItsWorkBound)
{
    QImage noise(300, 300, QImage::Format_RGBA64);
    std::mt19937 random(52);
    std::uniform_int_distribution<int> channel(0, 65535);
    for (int y = 0; y < noise.height(); ++y) {
        auto* pixels = reinterpret_cast<QRgba64*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x)
            pixels[x] = QRgba64::fromRgba64(
                quint16(channel(random)), quint16(channel(random)), quint16(channel(random)), 65535);
    }
    auto engine = std::make_shared<TextRecognitionHelperEngine>(nullptr, QStringLiteral(VANTOREL_OCR_HELPER));
    engine->prepare({{QStringLiteral("zh-Hans"), QStringLiteral("en-US")}});
    const int helper = engine->helperPid();
    ASSERT_GT(helper, 0);
    const std::chrono::milliseconds before = processorTime(helper);
    EXPECT_NO_THROW(taskResult(recognizeTextAsync(noise, engine)));
    const std::chrono::milliseconds spent = processorTime(helper) - before;
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(
        ReadingWorkBudget::kBase + ReadingWorkBudget::kPerMegapixel * 0.09 + std::chrono::seconds(3));
    EXPECT_LE(spent.count(), bound.count());
    EXPECT_EQ(engine->helperPid(), helper);
}
