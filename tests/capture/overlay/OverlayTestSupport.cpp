/*
 * Runs a capture session over two single-colour displays and feeds its overlays synthetic mouse
 * events given in global points. A press picks the display under the point and remembers it, and
 * later moves and releases go to that same overlay unless told otherwise. Every event is converted
 * to widget coordinates and delivered synchronously, so its direct effects can be checked as soon
 * as the call returns. Construction starts the session, and destruction finishes it and flushes
 * the deferred deletions, so no window reaches the next test.
 */
#include "OverlayTestSupport.h"

#include <cmath>
#include <cstdlib>

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>

#include "capture/overlay/AnnotationTextEditor.h"
#include "capture/overlay/OverlayView.h"
#include "capture/overlay/OverlayWindow.h"
#include "platform/CaptureImageBridge.h"
#include "shell/ShortcutConfiguration.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

// The offscreen platform cannot stack windows and says so at every raise; that is expected here.
QtMessageHandler previousHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("does not support raise()")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

// Runs during static initialisation, so the filter is in place before any test starts.
const bool installedQuietHandler = [] {
    previousHandler = qInstallMessageHandler(quietHandler);
    return true;
}();

}  // namespace

// The frame stays in points while the image is in pixels: a 300 by 400 frame at scale 2 gets a 600
// by 800 image.
CaptureCore::DisplaySnapshot patternSnapshot(const Rect& frame, const QColor& color, std::uint32_t id, double scale)
{
    QImage image(int(std::lround(frame.width() * scale)), int(std::lround(frame.height() * scale)),
        QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return CaptureCore::DisplaySnapshot(CaptureImageBridge::toCaptureImage(image), frame, id);
}

// Black adds nothing to a channel, so each one just shrinks: at alpha 0.5, (200, 60, 40) becomes
// (100, 30, 20).
QColor dimmed(const QColor& color, double alpha)
{
    const auto channel = [&](int value) { return int(std::lround(value * (1 - alpha))); };
    return QColor(channel(color.red()), channel(color.green()), channel(color.blue()));
}

bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

OverlayFixture::OverlayFixture()
{
    std::vector<CaptureCore::DisplaySnapshot> snapshots;
    // The order matters: left goes first so that it is display 0 for view() and widgetPoint().
    snapshots.push_back(patternSnapshot(kLeftFrame, kLeftColor, 1));
    snapshots.push_back(patternSnapshot(kRightFrame, kRightColor, 2));
    session = std::make_unique<CaptureSession>(
        std::move(snapshots), preferences, CaptureIntent::capture, ShortcutConfiguration::standard());
    session->start();
    QApplication::processEvents();
}

OverlayFixture::~OverlayFixture()
{
    // This also runs after a test has ended the capture itself, so finish() has to accept an ended
    // session.
    session->finish(false);
    session.reset();
    // The closed windows go with their deferred deletion.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

OverlayView* OverlayFixture::view(int display) const
{
    const QList<QPointer<OverlayWindow>>& overlays = session->overlays();
    if (display < 0 || display >= overlays.size() || !overlays[display])
        return nullptr;
    return overlays[display]->overlayView();
}

int OverlayFixture::displayAt(Point point) const
{
    // A point on neither display counts as left.
    return kRightFrame.contains(point) ? 1 : 0;
}

QPointF OverlayFixture::widgetPoint(int display, Point point) const
{
    const Rect frame = display == 1 ? kRightFrame : kLeftFrame;
    // Widget y grows downwards from the frame's top edge: (650, 350) on the right display becomes
    // (50, 50).
    return {point.x - frame.minX(), frame.maxY() - point.y};
}

void OverlayFixture::send(int display, QEvent::Type type, Point point, Qt::MouseButton button, Qt::MouseButtons buttons,
    Qt::KeyboardModifiers modifiers)
{
    // With no overlay left, for instance after the capture ended, the event is silently dropped.
    OverlayView* target = view(display);
    if (!target)
        return;
    const QPointF local = widgetPoint(display, point);
    QMouseEvent event(type, local, local, target->mapToGlobal(local), button, buttons, modifiers);
    QApplication::sendEvent(target, &event);
}

void OverlayFixture::press(
    Point point, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, std::optional<int> display)
{
    // Kept for the moves and releases that follow, like a mouse grab: a drag that crosses onto the
    // other display still reaches the overlay where it began.
    m_pressedDisplay = display.value_or(displayAt(point));
    send(m_pressedDisplay, QEvent::MouseButtonPress, point, button, button, modifiers);
}

void OverlayFixture::move(Point point, Qt::KeyboardModifiers modifiers, std::optional<int> display)
{
    // The left button is reported as held whichever button was pressed.
    send(display.value_or(m_pressedDisplay), QEvent::MouseMove, point, Qt::NoButton, Qt::LeftButton, modifiers);
}

void OverlayFixture::release(Point point, Qt::MouseButton button, std::optional<int> display)
{
    send(display.value_or(m_pressedDisplay), QEvent::MouseButtonRelease, point, button, Qt::NoButton, Qt::NoModifier);
}

void OverlayFixture::doubleClickPress(Point point)
{
    press(point);
    release(point);
    // The button stays down afterwards, so the caller sends the final release.
    send(m_pressedDisplay, QEvent::MouseButtonDblClick, point, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
}

void OverlayFixture::drag(Point from, Point to, Qt::KeyboardModifiers modifiers)
{
    press(from, Qt::LeftButton, modifiers);
    move(to, modifiers);
    release(to);
}

AnnotationTextEditor* OverlayFixture::editor() const
{
    for (int display = 0; display < 2; ++display) {
        if (OverlayView* v = view(display); v && v->textEditor())
            return v->textEditor();
    }
    return nullptr;
}

QImage OverlayFixture::render(int display) const
{
    OverlayView* target = view(display);
    return target ? target->grab().toImage() : QImage();
}
