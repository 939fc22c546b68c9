// How long freezing every screen takes in a Wayland session with the backend the program picks
// for that desktop (screencopy on wlroots, KWin's screenshot service on KDE, the portal
// elsewhere): a table of the whole captureDisplays() and each screen's pixel size. Run inside
// the session, e.g.
//   WAYLAND_DISPLAY=wayland-1 XDG_CURRENT_DESKTOP=sway build/<dir>/bench/capture/wayland_capture_bench [runs [folder]]
// With a folder, the first capture's images are saved there as screen-<id>.png for a look.
// Outside a Wayland session it says so and measures nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include <QEventLoop>
#include <QGuiApplication>
#include <QProcessEnvironment>

#include <qcoro/qcorotask.h>

#include "capture/display/DisplayCapture.h"
#include "platform/CaptureImageBridge.h"
#include "platform/DesktopSession.h"
#include "platform/DisplayCaptureBackend.h"
#include "platform/PlatformServices.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs one capture to its end: its snapshots, or nothing with the error printed.
std::optional<std::vector<CaptureCore::DisplaySnapshot>> captureOnce(DisplayCaptureBackend& backend)
{
    QEventLoop loop;
    std::optional<std::vector<CaptureCore::DisplaySnapshot>> result;
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        try {
            auto snapshots = co_await captureDisplays(backend);
            result.emplace(std::move(snapshots));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "capture failed: %s\n", error.what());
        }
        done = true;
        loop.quit();
    };
    auto running = run();
    if (!done)
        loop.exec();
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    const DesktopSession session = DesktopSessions::detect(QProcessEnvironment::systemEnvironment());
    if (session == DesktopSession::x11) {
        std::printf("no Wayland session: nothing measured (capture_bench measures X11)\n");
        return 0;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", DesktopSessions::windowPlatform(session).toUtf8());
    QGuiApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    PlatformServices services = PlatformServices::create({}, session);
    std::printf("session %s, window platform %s, %d runs\n", qPrintable(DesktopSessions::name(session)),
        qPrintable(QGuiApplication::platformName()), runs);
    std::printf(
        "permission preflight: %s\n", services.displayCapture->isCapturePermitted() ? "granted" : "not granted");
    std::vector<double> times;
    for (int i = 0; i <= runs; ++i) {
        const auto started = Clock::now();
        const auto snapshots = captureOnce(*services.displayCapture);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        if (!snapshots)
            return 1;
        if (i == 0) {
            for (const auto& snapshot : *snapshots) {
                if (argc > 2)
                    CaptureImageBridge::toQImage(snapshot.image())
                        .save(
                            QStringLiteral("%1/screen-%2.png").arg(QString::fromLocal8Bit(argv[2])).arg(snapshot.id()));
                std::printf("  screen %u: %d x %d pixels, frame %.0f x %.0f points\n", snapshot.id(),
                    snapshot.image().width(), snapshot.image().height(), snapshot.frame().width(),
                    snapshot.frame().height());
            }
            std::printf("  first capture %.1f ms (not counted)\n", ms);
            continue;
        }
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf(
        "captureDisplays: median %.1f ms, min %.1f, max %.1f\n", times[times.size() / 2], times.front(), times.back());
    return 0;
}
