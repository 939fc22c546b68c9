// The UI thread's longest stall while a capture's result is made. A 10 ms timer runs on the
// main thread throughout; its worst lateness is the longest time the event loop could not
// answer (a click, a repaint). For Ctrl+C, Save (the picture until the dialog shows, then the
// write after the dialog is accepted) and pin (until its window shows, and the smoothly scaled
// picture that follows), at 3840 × 2160 and 10000 × 10000 pixels, it prints the worst stall
// and the time until the result was done, each beside its goal: every stall < 50 ms, and
// Ctrl+C → overlay gone ≤ 50 ms. Save is pressed as a user does, after pointing at the button.
//   VANTOREL_RENDER_BENCH_TRACE=1   also prints each stall over 12 ms and each event that held the
//                                   main thread over 8 ms, with its thread CPU time (the rest
//                                   was waiting: the X server, the scheduler)
//   VANTOREL_RENDER_BENCH_ONLY=4k|10k  one size only
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEnterEvent>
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
#include "capture/toolbar/AnnotationControlButton.h"
#include "capture/toolbar/CaptureToolbar.h"
#include "pins/PinWindow.h"
#include "platform/CaptureImageBridge.h"
#include "platform/MemoryTuning.h"
#include "platform/UserDefaults.h"
#include "shell/ImageSaveLocation.h"

using CaptureCore::DisplaySnapshot;
using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

bool tracing()
{
    static const bool trace = qEnvironmentVariableIsSet("VANTOREL_RENDER_BENCH_TRACE");
    return trace;
}

long long clockInCycle()
{
    return QDateTime::currentMSecsSinceEpoch() % 100'000;
}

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
            if (now - m_last - 10'000'000 > 12'000'000 && tracing())
                std::fprintf(stderr, "  stall %.1f ms, ended at %lld\n", double(now - m_last - 10'000'000) / 1e6,
                    clockInCycle());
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

// With tracing, each event that held the main thread over 8 ms, its wall and CPU time, and the
// clock (ms within a 100 s cycle) at its end, to set beside the stalls.
class TracingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!tracing())
            return QApplication::notify(receiver, event);
        const double cpuBefore = threadCpuMs();
        QElapsedTimer clock;
        clock.start();
        const int type = event->type();
        const QByteArray receiverClass = receiver->metaObject()->className();
        const bool result = QApplication::notify(receiver, event);
        const double wallMs = double(clock.nsecsElapsed()) / 1e6;
        if (wallMs > 8)
            std::fprintf(stderr, "  event %d to %s: %.1f ms (CPU %.1f ms), ended at %lld\n", type,
                receiverClass.constData(), wallMs, threadCpuMs() - cpuBefore, clockInCycle());
        return result;
    }

private:
    static double threadCpuMs()
    {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    TracingApplication app(argc, argv);
    // The allocator as the program sets it up (main.cpp): large frames are mappings of their own,
    // unmapped by whichever thread frees them, never trimmed from the heap later.
    MemoryTuning::keepLargeBuffersReturnable();
    QTemporaryDir folder;
    ImageSaveLocation::shared().defaults().setString(ImageSaveLocation::kLastDirectoryKey, folder.path());
    std::printf("platform %s; goals: every worst stall < 50 ms, Ctrl+C -> overlay gone <= 50 ms\n",
        qPrintable(QGuiApplication::platformName()));

    for (const QSize size : {QSize(3840, 2160), QSize(10000, 10000)}) {
        const QByteArray only = qgetenv("VANTOREL_RENDER_BENCH_ONLY");
        if (!only.isEmpty() && only != (size.width() > 5000 ? "10k" : "4k"))
            continue;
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
            // The pointer reaches Save before it clicks.
            if (CaptureToolbar* toolbar = capture.session->toolbar()) {
                for (AnnotationControlButton* button : toolbar->allMainButtons()) {
                    if (button->objectName() == QLatin1String("capture.save")) {
                        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
                        QCoreApplication::sendEvent(button, &enter);
                    }
                }
            }
            idle(300);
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
