// The UI thread's longest stall while a capture's result is made. A 10 ms timer runs on the
// main thread throughout; its worst lateness is the longest time the event loop could not
// answer (a click, a repaint). For Ctrl+C, Save (the picture until the dialog shows, then the
// write after the dialog is accepted) and pin (until its window shows, and the smoothly scaled
// picture that follows), at 3840 × 2160 and 10000 × 10000 pixels, it prints the worst stall
// and the time until the result was done, each beside its goal: every stall < 50 ms, and
// Ctrl+C → overlay gone ≤ 50 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include "DesktopPicture.h"
#include "capture/annotations/AnnotationPreferences.h"
#include "capture/overlay/OverlayWindow.h"
#include "capture/session/CaptureSession.h"
#include "pins/PinWindow.h"
#include "platform/CaptureImageBridge.h"
#include "platform/MemoryTuning.h"
#include "platform/UserDefaults.h"
#include "shell/ImageSaveLocation.h"

using CaptureCore::DisplaySnapshot;
using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

// The worst lateness of a 10 ms timer on the main thread.
class StallMeter {
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worst = std::max(m_worst, now - m_last - 10'000'000);
            m_last = now;
        });
    }
    void start()
    {
        m_worst = 0;
        m_clock.start();
        m_last = m_clock.nsecsElapsed();
        m_timer.start();
    }
    // Stops and gives the worst lateness in milliseconds, the stall still running included.
    double stop()
    {
        m_timer.stop();
        m_worst = std::max(m_worst, m_clock.nsecsElapsed() - m_last - 10'000'000);
        return double(m_worst) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

// Runs the event loop until `done` or 120 s.
bool spinUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 120'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return done();
}

// The event loop alone for `ms`.
void idle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    spinUntil([&] { return clock.elapsed() >= ms; });
}

struct Figures {
    double stallMs = 0;
    double doneMs = 0;
    bool ok = false;
};

// Whether every overlay of the session is out of sight.
bool overlaysGone(const CaptureSession& session)
{
    for (const QPointer<OverlayWindow>& overlay : session.overlays()) {
        if (overlay && overlay->isVisible())
            return false;
    }
    return true;
}

// One capture over a display of `image`, its whole display selected.
struct Capture {
    Capture(const QImage& image)
    {
        const Rect frame(0, 0, image.width(), image.height());
        session = std::make_unique<CaptureSession>(
            std::vector<DisplaySnapshot> {DisplaySnapshot(CaptureImageBridge::toCaptureImage(image), frame, 1)},
            preferences, CaptureIntent::capture, ShortcutConfiguration::standard());
        session->onFinish = [this] { finished = true; };
        session->start();
        session->selectionMouseDown(Point {0, 0});
        session->selectionMouseDragged(Point {double(image.width()), double(image.height())});
        session->selectionMouseUp();
        idle(300);
    }
    ~Capture()
    {
        if (session && session->savePanel())
            session->savePanel()->reject();
        if (session)
            session->finish(false);
        session.reset();
        idle(100);
    }
    AnnotationPreferences preferences;
    std::unique_ptr<CaptureSession> session;
    bool finished = false;
};

// `settleMs`: the event loop's time after the result, whose stalls still count (the windows'
// release, a pin's repaint with its scaled picture).
Figures measure(const std::function<void()>& action, const std::function<bool()>& done, int settleMs = 200)
{
    StallMeter meter;
    meter.start();
    idle(50);
    QElapsedTimer clock;
    clock.start();
    action();
    Figures figures;
    figures.ok = spinUntil(done);
    figures.doneMs = double(clock.nsecsElapsed()) / 1e6;
    // The windows' release after the result is part of it.
    idle(settleMs);
    figures.stallMs = meter.stop();
    return figures;
}

void print(const char* what, const QImage& image, const Figures& figures)
{
    std::printf("%-28s %5d x %-5d  worst stall %7.1f ms (goal < 50 ms: %s)  done after %8.1f ms%s\n", what,
        image.width(), image.height(), figures.stallMs, figures.stallMs < 50 ? "met" : "NOT MET", figures.doneMs,
        figures.ok ? "" : "  NOT DONE");
    std::fflush(stdout);
}

void printOverlayGone(const QImage& image, double ms, bool gone)
{
    std::printf("%-28s %5d x %-5d  %7.1f ms (goal <= 50 ms: %s)\n", "Ctrl+C -> overlay gone", image.width(),
        image.height(), ms, gone && ms <= 50 ? "met" : "NOT MET");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The allocator as the program sets it up (main.cpp): large frames are mappings of their own,
    // unmapped by whichever thread frees them, never trimmed from the heap later.
    MemoryTuning::keepLargeBuffersReturnable();
    QTemporaryDir folder;
    ImageSaveLocation::shared().defaults().setString(ImageSaveLocation::kLastDirectoryKey, folder.path());
    std::printf("platform %s; goals: every worst stall < 50 ms, Ctrl+C -> overlay gone <= 50 ms\n",
        qPrintable(QGuiApplication::platformName()));

    for (const QSize size : {QSize(3840, 2160), QSize(10000, 10000)}) {
        const QImage image = desktopPicture(size.width(), size.height());
        {
            Capture capture(image);
            QGuiApplication::clipboard()->clear();
            QElapsedTimer sinceKey;
            double goneMs = -1;
            const Figures figures = measure(
                [&] {
                    sinceKey.start();
                    capture.session->copyImage();
                },
                [&] {
                    if (goneMs < 0 && overlaysGone(*capture.session))
                        goneMs = double(sinceKey.nsecsElapsed()) / 1e6;
                    return capture.finished;
                });
            printOverlayGone(image, goneMs < 0 ? figures.doneMs : goneMs, goneMs >= 0);
            print("Ctrl+C (until the clipboard)", image, figures);
        }
        {
            Capture capture(image);
            print("Save: until the dialog", image,
                measure(
                    [&] { capture.session->saveImage(); }, [&] { return capture.session->savePanel() != nullptr; }));
            QFileDialog* panel = capture.session->savePanel();
            if (panel) {
                idle(300);
                if (auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    field->setText(QStringLiteral("shot-%1.png").arg(size.width()));
                print("Save: accepted until written", image,
                    measure([&] { static_cast<QDialog*>(panel)->accept(); }, [&] { return capture.finished; }));
            }
        }
        {
            Capture capture(image);
            QPointer<PinWindow> pin;
            capture.session->onPin = [&pin](const QImage& pinned, const Rect& frame, const QImage& firstPicture) {
                pin = new PinWindow(pinned, frame, firstPicture);
                pin->orderFront();
            };
            print("Pin", image,
                measure([&] { capture.session->pinImage(); }, [&] { return pin && pin->isVisible(); }, 3000));
            delete pin.data();
            idle(100);
        }
    }
    return 0;
}
