// Copying a capture to the clipboard at 1920 × 1080 and 3840 × 2160:
//   BM_CopyImage   how long writeImage() holds the caller: the overlay closes only after it;
//   BM_PasteAsPng  from the copy until another program (xclip) has read the whole PNG.
// Run under an X display with xclip installed:
//   xvfb-run -s "-screen 0 3840x2160x24" build/<dir>/bench/clipboard/clipboard_bench
#include <chrono>
#include <cstdio>

#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include "capture/display/DisplayCapture.h"
#include "platform/CaptureImageBridge.h"
#include "DesktopPicture.h"

namespace {

void BM_CopyImage(benchmark::State& state)
{
    const CaptureCore::Image image = CaptureImageBridge::toCaptureImage(
        desktopPicture(int(state.range(0)), int(state.range(1))));
    for (auto _ : state) {
        writeImage(image, QGuiApplication::clipboard());
        state.PauseTiming();
        QGuiApplication::clipboard()->clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CopyImage)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

// xclip asks for image/png while this process keeps serving its event loop, as the tray
// program does.
void BM_PasteAsPng(benchmark::State& state)
{
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    if (xclip.isEmpty()) {
        state.SkipWithError("xclip is not installed");
        return;
    }
    const CaptureCore::Image image = CaptureImageBridge::toCaptureImage(
        desktopPicture(int(state.range(0)), int(state.range(1))));
    qint64 bytes = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        writeImage(image, QGuiApplication::clipboard());
        QProcess paste;
        QEventLoop loop;
        QObject::connect(&paste, &QProcess::finished, &loop, &QEventLoop::quit);
        paste.start(xclip,
            {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                QStringLiteral("image/png"), QStringLiteral("-o")});
        loop.exec();
        const QByteArray png = paste.readAllStandardOutput();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (!png.startsWith("\x89PNG")) {
            state.SkipWithError("xclip did not get a PNG");
            return;
        }
        bytes = png.size();
        QGuiApplication::clipboard()->clear();
    }
    state.counters["png_kB"] = double(bytes) / 1024;
}
BENCHMARK(BM_PasteAsPng)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "clipboard_bench needs an X display (run it under xvfb-run)\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
