// How long freezing a screen takes: the whole captureDisplays() (an X11 shared-memory grab
// handed over without copying) against Qt's own QScreen::grabWindow(0) of the same screen.
// Run under an X display with one 3840 × 2160 screen:
//   xvfb-run -s "-screen 0 3840x2160x24" build/<dir>/bench/capture/capture_bench
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <QEventLoop>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include "capture/display/DisplayCapture.h"
#include "platform/CaptureImageBridge.h"
#include "platform/DisplayCaptureBackend.h"
#include "platform/PlatformServices.h"

namespace {

// The X11 display capture, built once the application object exists.
std::shared_ptr<DisplayCaptureBackend> s_backend;

// Runs a task to its end; a failed capture ends the benchmark run with its message.
// (QCoro::waitFor never returns when the task throws.)
template <typename T>
T finish(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> result;
    auto run = [&]() -> QCoro::Task<> {
        try {
            T value = co_await task;
            result.emplace(std::move(value));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "capture failed: %s\n", error.what());
            std::exit(1);
        }
        loop.quit();
    };
    auto running = run();
    if (!result)
        loop.exec();
    return std::move(*result);
}

void BM_CaptureDisplays(benchmark::State& state)
{
    for (auto _ : state) {
        auto snapshots = finish(captureDisplays(*s_backend));
        benchmark::DoNotOptimize(snapshots.data());
    }
    state.counters["screens"] = double(QGuiApplication::screens().size());
}
BENCHMARK(BM_CaptureDisplays)->Unit(benchmark::kMillisecond);

// The backend's screenshot alone, without the screen list and the monitor query.
void BM_BackendScreenshot(benchmark::State& state)
{
    DisplayCaptureBackend& backend = *s_backend;
    const auto displays = finish(backend.shareableDisplays());
    const ShareableDisplay display = displays.front();
    for (auto _ : state) {
        QImage image = finish(backend.screenshot(display, display.pixelRect.size()));
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_BackendScreenshot)->Unit(benchmark::kMillisecond);

// Qt's grab of the same screen, converted to the capture's image type as a capture would need.
void BM_QScreenGrabWindow(benchmark::State& state)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    for (auto _ : state) {
        const QImage image = screen->grabWindow(0).toImage();
        CaptureCore::Image pixels = CaptureImageBridge::toCaptureImage(image);
        benchmark::DoNotOptimize(pixels.constBits());
    }
}
BENCHMARK(BM_QScreenGrabWindow)->Unit(benchmark::kMillisecond);

// Something to capture: an empty X server shows pure black, which the capture takes for a
// refused grab.
class Backdrop : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, width(), height());
        gradient.setColorAt(0, QColor(30, 60, 120));
        gradient.setColorAt(1, QColor(220, 140, 40));
        painter.fillRect(QRect(QPoint(), size()), gradient);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "capture_bench needs an X display (run it under xvfb-run)\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    s_backend = PlatformServices::x11({}).displayCapture;
    std::vector<std::unique_ptr<Backdrop>> backdrops;
    for (QScreen* screen : QGuiApplication::screens()) {
        auto backdrop = std::make_unique<Backdrop>();
        backdrop->setFlags(Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
        backdrop->setGeometry(screen->geometry());
        backdrop->show();
        backdrops.push_back(std::move(backdrop));
    }
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
