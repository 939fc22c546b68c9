// Pictures without text read through the program's helper process: noise, in which Tesseract's
// layout finds a "line" every few pixels and every language is tried on each. For each picture
// it prints the wall time of the reading, the processor time the helper spent on it, and the
// helper's work bound for that size (ReadingWorkBudget), which the processor time should not
// pass by more than the layout takes.
//   build/<dir>/bench/ocr/ocr_noise_bench [picture name part]
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <unistd.h>

#include "BlockingRecognition.h"
#include "platform/TextRecognitionHelperEngine.h"
#include "platform/tesseract/ReadingWorkBudget.h"

namespace {

struct Picture {
    const char* name;
    QImage image;
};

QImage noise(int width, int height, QImage::Format format)
{
    QImage image(width, height, QImage::Format_RGBA64);
    std::mt19937 random(52);
    std::uniform_int_distribution<int> channel(0, 65535);
    for (int y = 0; y < height; ++y) {
        auto* pixels = reinterpret_cast<QRgba64*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            pixels[x] = QRgba64::fromRgba64(
                quint16(channel(random)), quint16(channel(random)), quint16(channel(random)), 65535);
    }
    return image.convertToFormat(format);
}

// The processor time process `pid` has used so far, in milliseconds.
long long processorMilliseconds(int pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / ::sysconf(_SC_CLK_TCK);
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const Picture pictures[] = {
        {"noise 300x300 16-bit", noise(300, 300, QImage::Format_RGBA64)},
        {"noise 1920x1080", noise(1920, 1080, QImage::Format_ARGB32_Premultiplied)},
        {"noise 3840x2160", noise(3840, 2160, QImage::Format_ARGB32_Premultiplied)},
    };
    std::printf("%-22s %10s %12s %12s\n", "picture", "wall ms", "helper cpu", "work bound");
    for (const Picture& picture : pictures) {
        if (!only.isEmpty() && !QString::fromLatin1(picture.name).contains(only))
            continue;
        const auto helper = std::make_shared<TextRecognitionHelperEngine>(nullptr, QStringLiteral(VANTOREL_OCR_HELPER));
        helper->prepare({{QStringLiteral("zh-Hans"), QStringLiteral("en-US")}});
        const int pid = helper->helperPid();
        const long long before = processorMilliseconds(pid);
        QElapsedTimer wall;
        wall.start();
        recognizeAndWait(picture.image, helper);
        const qint64 elapsed = wall.elapsed();
        const long long spent = processorMilliseconds(pid) - before;
        const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(
            ReadingWorkBudget::allowanceFor(double(picture.image.width()) * picture.image.height()));
        std::printf("%-22s %10lld %10lld ms %9lld ms\n", picture.name, static_cast<long long>(elapsed), spent,
            static_cast<long long>(bound.count()));
    }
    return 0;
}
