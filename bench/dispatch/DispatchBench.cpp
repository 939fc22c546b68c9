// From the capture hot key to the capture on screen: a key press made with XTest on a private
// Xvfb with two 1920 × 1080 monitors travels through the global hot key, the capture request,
// the snapshots of both displays and the session's start, until every overlay window has been
// exposed. Twenty captures; Google Benchmark reports their median.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "app/AppComposition.h"
#include "app/AppDelegate.h"
#include "capture/display/DisplayCapture.h"
#include "capture/overlay/OverlayWindow.h"
#include "capture/session/CaptureSession.h"
#include "platform/PlatformServices.h"
#include "platform/UserDefaults.h"
#include "usage/ProductUsageReporter.h"

namespace {

// Used as the number of repetitions, each of one iteration, so every capture is a sample of its
// own and the median is taken over 20 samples.
constexpr int kCaptures = 20;
// The limit holds for each spinUntil() call, not for a whole capture: three timed stages and the
// ending may each wait this long.
constexpr int kTimeoutMs = 10'000;

// Above 0 only while there is a server to stop; stopXvfb() sets it back to 0.
pid_t s_xvfb = 0;
// Set by the failure handler in main() and not cleared again, so after one failed capture the
// remaining repetitions are skipped as well.
bool s_captureFailed = false;
// Borrowed from the unique_ptr in main(), valid only while the benchmarks run.
AppDelegate* s_delegate = nullptr;
// A connection apart from Qt's own, so the presses reach the program through the server, as those
// of a keyboard do.
xcb_connection_t* s_keyboard = nullptr;
// For the three key codes 0 means "not found"; X key codes start at 8.
xcb_keycode_t s_super = 0;
xcb_keycode_t s_shift = 0;
xcb_keycode_t s_s = 0;

// The command goes through the shell, which handles its redirections, and finds the X server by
// DISPLAY, so that must be set first.
bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

void stopXvfb();

// A private X server with two monitors side by side on a free display; returns its name.
std::string startXvfb()
{
    for (int number = 140; number < 240; ++number) {
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        // Either file marks the number as taken. A lock left behind by a dead server only costs
        // that number.
        if (access(lock.c_str(), F_OK) == 0 || access(socket.c_str(), F_OK) == 0)
            continue;
        const std::string display = ":" + std::to_string(number);
        s_xvfb = fork();
        if (s_xvfb == 0) {
            // The server goes with this program, however it ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // The server's messages would otherwise mix with the benchmark's report.
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            // One screen of 3840 = 2 × 1920 pixels, which xrandr later divides into two monitors.
            // Without -noreset the server would reset when its last client leaves, and the
            // short-lived xrandr and xsetroot calls would lose their settings before Qt connects.
            execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "3840x1080x24", "-noreset", "-nolisten", "tcp",
                "+extension", "MIT-SHM", "+extension", "XTEST", static_cast<char*>(nullptr));
            // Reached only if Xvfb could not be executed. _exit() leaves alone the exit handlers
            // and output buffers inherited from the parent.
            _exit(127);
        }
        // Waits up to 100 × 50 ms = 5 s for the socket, then gives up on this number and tries the
        // next.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (access(socket.c_str(), F_OK) == 0)
                return display;
            // A server that has already ended, for instance because Xvfb is not installed, will
            // not make its socket, so the wait is cut short.
            if (waitpid(s_xvfb, nullptr, WNOHANG) == s_xvfb)
                break;
            usleep(50'000);
        }
        stopXvfb();
    }
    return {};
}

void stopXvfb()
{
    // The test also keeps out the -1 of a failed fork(), which kill() would take as every process
    // it may signal.
    if (s_xvfb > 0) {
        kill(s_xvfb, SIGTERM);
        waitpid(s_xvfb, nullptr, 0);
        s_xvfb = 0;
    }
}

// The X key code that types `keysymName`, from the server's key map.
xcb_keycode_t keycodeOf(const char* keysymName)
{
    // xmodmap prints lines such as "keycode 39 = s S": the fourth field is the keysym without
    // modifiers, the second the code. The name goes into a shell command unescaped, so pass plain
    // keysym names only.
    const std::string command = std::string("xmodmap -pke | awk '$4 == \"") + keysymName + "\" {print $2; exit}'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return 0;
    int code = 0;
    // No output, from a missing keysym or a missing xmodmap, ends as 0, which main() refuses.
    if (std::fscanf(pipe, "%d", &code) != 1)
        code = 0;
    pclose(pipe);
    return xcb_keycode_t(code);
}

void fakeKey(xcb_keycode_t key, bool press)
{
    // Only queues the request; pressCaptureHotKey() flushes all six together.
    xcb_test_fake_input(s_keyboard, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void pressCaptureHotKey()
{
    // The modifiers go down before S because a key grab is matched against the modifiers held at
    // the moment of the press. All keys are released again, or the next capture would start with
    // them held.
    fakeKey(s_super, true);
    fakeKey(s_shift, true);
    fakeKey(s_s, true);
    fakeKey(s_s, false);
    fakeKey(s_shift, false);
    fakeKey(s_super, false);
    xcb_flush(s_keyboard);
}

bool overlaysExposed()
{
    // Ends the wait at once instead of after the time limit; the caller must then check
    // s_captureFailed itself.
    if (s_captureFailed)
        return true;
    CaptureSession* session = s_delegate->capture().session();
    // An empty list would pass the loop below without one window on screen.
    if (!session || session->overlays().isEmpty())
        return false;
    for (const QPointer<OverlayWindow>& overlay : session->overlays()) {
        if (!overlay || !overlay->windowHandle() || !overlay->windowHandle()->isExposed())
            return false;
    }
    return true;
}

template <typename Condition>
bool spinUntil(Condition condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > kTimeoutMs)
            return false;
        // Handles what is pending for at most 1 ms and returns at once when there is nothing, so
        // the condition is polled closely and the measured times are not rounded up by a sleep.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void BM_HotKeyToOverlaysExposed(benchmark::State& state)
{
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        pressCaptureHotKey();
        // The stages on the way: the request taken (capture task), the session started, the
        // overlays exposed.
        const bool requested = spinUntil(
            [] { return s_delegate->capture().hasCaptureTask() || s_delegate->capture().session(); });
        const auto taken = std::chrono::steady_clock::now();
        // Also stops on a failure, when no session will come.
        const bool built = requested && spinUntil([] { return s_delegate->capture().session() || s_captureFailed; });
        const auto sessionStarted = std::chrono::steady_clock::now();
        if (!built || !spinUntil(overlaysExposed) || s_captureFailed) {
            state.SkipWithError("the capture did not appear");
            return;
        }
        const auto shown = std::chrono::steady_clock::now();
        // The manual time covers press to exposure only; ending the session below stays out of it.
        state.SetIterationTime(std::chrono::duration<double>(shown - started).count());
        const auto ms = [](auto duration) { return std::chrono::duration<double, std::milli>(duration).count(); };
        // The three stages share their end points, so they add up to the iteration time: 2 + 30 +
        // 18 ms make a capture of 50 ms.
        state.counters["request_ms"] = ms(taken - started);
        state.counters["session_ms"] = ms(sessionStarted - taken);
        state.counters["expose_ms"] = ms(shown - sessionStarted);
        state.counters["overlays"] = double(s_delegate->capture().session()->overlays().size());

        s_delegate->capture().endSession();
        // A session or task still there at the next press would satisfy that capture's first wait
        // at once and spoil its times.
        if (!spinUntil([] { return !s_delegate->capture().session() && !s_delegate->capture().hasCaptureTask(); })) {
            state.SkipWithError("the capture did not end");
            return;
        }
        // The finished session's windows are released before the next press.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}
BENCHMARK(BM_HotKeyToOverlaysExposed)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kCaptures)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    // Nothing of the user's: a private home and a private X server.
    QTemporaryDir home;
    // The environment must be complete before QApplication and the delegate are made, since they
    // take their paths, bus and display from it.
    qputenv("HOME", home.path().toLocal8Bit());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (home.path() + "/" + name).toLocal8Bit());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    qputenv("QT_QPA_PLATFORM", "xcb");
    const std::string display = startXvfb();
    if (display.empty()) {
        std::fprintf(stderr, "dispatch_bench: Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", QByteArray::fromStdString(display));
    // Two 1920 × 1080 monitors, and a desktop that is not black.
    const bool prepared = run("xrandr --setmonitor BENCH-0 1920/500x1080/280+0+0 screen >/dev/null")
        && run("xrandr --setmonitor BENCH-1 1920/500x1080/280+1920+0 none >/dev/null")
        && run("xsetroot -solid '#5a6e8c'");
    // Asked only now, because xmodmap reads the key map of the server named by DISPLAY.
    s_super = keycodeOf("Super_L");
    s_shift = keycodeOf("Shift_L");
    s_s = keycodeOf("s");
    if (!prepared || !s_super || !s_shift || !s_s) {
        std::fprintf(stderr, "dispatch_bench: could not prepare the X server (xrandr, xsetroot, xmodmap)\n");
        stopXvfb();
        return 1;
    }

    int status = 0;
    {
        // This block closes before stopXvfb(), so the application and its windows are gone while
        // their server still runs.
        QApplication application(argc, argv);
        s_keyboard = xcb_connect(display.c_str(), nullptr);

        // The delegate is given a pointer to it, so it is declared first and destroyed after the
        // delegate.
        UserDefaults defaults {QString()};
        AppDelegate::Configuration configuration;
        configuration.defaults = &defaults;
        configuration.usageReporter = std::make_unique<ProductUsageReporter>(
            defaults, [] { return QDateTime::currentDateTimeUtc(); }, QUrl("http://127.0.0.1:9/v1/product-usage"),
            "1.0.0", false);
        configuration.arguments = QCoreApplication::arguments();
        // The X11 backends the program itself uses: the hot key is a real global grab.
        configuration.platform = PlatformServices::x11([](const QString& source) { return source; });
        // Prints the reason here, since the benchmark itself only reports that the capture did not
        // appear.
        configuration.captureFailureHandler = [](const std::exception_ptr& error) {
            const CaptureFailureDescription description = captureFailureMessage(error);
            std::fprintf(stderr, "dispatch_bench: the capture failed: %s\n", qPrintable(description.message));
            s_captureFailed = true;
        };
        const std::unique_ptr<AppDelegate> built = AppComposition::build(std::move(configuration));
        AppDelegate& delegate = *built;
        s_delegate = &delegate;
        delegate.performStartup();
        if (!delegate.shortcutAvailable()) {
            std::fprintf(stderr, "dispatch_bench: the capture hot key could not be registered\n");
            status = 1;
        } else {
            // Lets the events left over from startup run for 300 ms, so that they do not count
            // towards the first capture.
            QEventLoop settle;
            QTimer::singleShot(300, &settle, &QEventLoop::quit);
            settle.exec();
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
        }
        s_delegate = nullptr;
        xcb_disconnect(s_keyboard);
    }
    stopXvfb();
    return status;
}
