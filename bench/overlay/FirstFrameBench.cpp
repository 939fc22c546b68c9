// The first frame of a capture: a session over one frozen 3840 × 2160 screen is started, and
// the time is taken from its overlay window's map (the first expose) and from the start to the
// end of the overlay's first paint, after which the frame goes to the screen. Prints the median
// and the worst of a few sessions.
//   xvfb-run -s "-screen 0 3840x2160x24" build/<dir>/bench/overlay/first_frame_bench [sessions]
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "capture-core/DisplaySnapshot.h"
#include "capture/annotations/AnnotationPreferences.h"
#include "capture/overlay/OverlayView.h"
#include "capture/overlay/OverlayWindow.h"
#include "capture/session/CaptureSession.h"
#include "platform/CaptureImageBridge.h"

namespace {

// Notes when the overlay's window is first exposed and when its view has first painted.
class FirstFrameWatch : public QObject {
public:
    explicit FirstFrameWatch(QElapsedTimer& clock)
        : m_clock(clock)
    { }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && exposedAt < 0 && qobject_cast<QWindow*>(watched))
            exposedAt = m_clock.nsecsElapsed();
        if (event->type() == QEvent::Paint && qobject_cast<OverlayView*>(watched))
            painting = true;
        return false;
    }

    qint64 exposedAt = -1;
    bool painting = false;

private:
    QElapsedTimer& m_clock;
};

CaptureCore::DisplaySnapshot screenSnapshot(QScreen* screen)
{
    const QSize size = screen->geometry().size() * screen->devicePixelRatio();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(30, 60, 120));
    gradient.setColorAt(1, QColor(220, 140, 40));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    const QRect geometry = screen->geometry();
    return CaptureCore::DisplaySnapshot(CaptureImageBridge::toCaptureImage(image),
        CaptureCore::Rect(geometry.x(), 0, geometry.width(), geometry.height()), 1);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "first_frame_bench needs an X display (run it under xvfb-run)\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    const int sessions = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    AnnotationPreferences preferences;
    QScreen* screen = QGuiApplication::primaryScreen();
    std::vector<double> fromMap;
    std::vector<double> fromStart;
    for (int i = 0; i < sessions; ++i) {
        std::vector<CaptureCore::DisplaySnapshot> snapshots;
        snapshots.push_back(screenSnapshot(screen));
        auto session = std::make_unique<CaptureSession>(
            std::move(snapshots), preferences, CaptureIntent::capture, ShortcutConfiguration::standard());
        QElapsedTimer clock;
        FirstFrameWatch watch(clock);
        application.installEventFilter(&watch);
        clock.start();
        session->start();
        QElapsedTimer deadline;
        deadline.start();
        while (!watch.painting && deadline.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        // The paint event's whole handling, the flush included, ends with this pass.
        const qint64 paintedAt = clock.nsecsElapsed();
        application.removeEventFilter(&watch);
        if (!watch.painting || watch.exposedAt < 0) {
            std::fprintf(stderr, "the overlay was never painted\n");
            return 1;
        }
        fromMap.push_back(double(paintedAt - watch.exposedAt) / 1e6);
        fromStart.push_back(double(paintedAt) / 1e6);
        session->finish(false);
        session.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    std::printf("screen %dx%d, %d sessions\n", screen->geometry().width(), screen->geometry().height(), sessions);
    std::printf("map -> first frame    median %6.1f ms   worst %6.1f ms\n", median(fromMap),
        *std::max_element(fromMap.begin(), fromMap.end()));
    std::printf("start -> first frame  median %6.1f ms   worst %6.1f ms\n", median(fromStart),
        *std::max_element(fromStart.begin(), fromStart.end()));
    return 0;
}
