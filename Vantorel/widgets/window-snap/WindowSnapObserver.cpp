/*
 * Gathers the three sources that drive a snapping controller and forwards them to the subclass's
 * virtual methods: drag steps from WindowDragNotifier, button changes from LeftButtonMonitor, and
 * resize or close events from the watched windows. Two flags gate this traffic:
 * m_applyingCorrection mutes moves and resizes while the observer moves a window itself, and
 * m_invalidated silences everything for good. The static readers at the end supply the default
 * pointer and window state, which a caller can replace through the constructor.
 */
#include "widgets/window-snap/WindowSnapObserver.h"

#include <algorithm>

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include "widgets/window-snap/LeftButtonMonitor.h"
#include "platform/ScreenCoordinates.h"
#include "widgets/CloseCommandMonitor.h"
#include "widgets/window-snap/WindowDragNotifier.h"

namespace {
const char* const kLiveResizeProperty = "vantorelLiveResize";
}  // namespace

WindowSnapObserver::WindowSnapObserver(
    QList<QWidget*> windows, PointerStateFunction pointerState, WindowStateFunction windowState)
    : m_pointerState(std::move(pointerState))
    , m_windowState(std::move(windowState))
{
    for (QWidget* window : windows) {
        if (!window)
            continue;
        m_watched.append(window);
        window->installEventFilter(this);
    }
    connect(&LeftButtonMonitor::shared(), &LeftButtonMonitor::leftButtonChanged, this, [this] {
        if (!m_invalidated)
            clearDrag();
    });
    WindowDragNotifier& notifier = WindowDragNotifier::shared();
    // The notifier reports drags of every window in the application, so the subclass has to check
    // that the window is its own.
    connect(&notifier, &WindowDragNotifier::willMove, this, [this](QWidget* window) {
        if (!m_invalidated && !m_applyingCorrection)
            willMove(window);
    });
    connect(&notifier, &WindowDragNotifier::didMove, this, [this](QWidget* window) {
        if (!m_invalidated && !m_applyingCorrection)
            didMove(window);
    });
}

WindowSnapObserver::~WindowSnapObserver()
{
    // Only stopWatching is called here, not invalidate: the subclass is already destroyed by now,
    // so its clearDrag and forgetWindows can no longer be reached.
    stopWatching();
}

void WindowSnapObserver::stopWatching()
{
    for (const QPointer<QWidget>& window : std::as_const(m_watched)) {
        if (window)
            window->removeEventFilter(this);
    }
    m_watched.clear();
    disconnect(&WindowDragNotifier::shared(), nullptr, this, nullptr);
    disconnect(&LeftButtonMonitor::shared(), nullptr, this, nullptr);
}

void WindowSnapObserver::invalidate()
{
    if (m_invalidated)
        return;
    // Set first, so that anything arriving during the teardown is ignored and a second call
    // returns at once.
    m_invalidated = true;
    clearDrag();
    stopWatching();
    forgetWindows();
}

bool WindowSnapObserver::eventFilter(QObject* watched, QEvent* event)
{
    // Only the paired windows are filtered: another window's resize or close (a tooltip going
    // away, a dialog done) says nothing about the pairing.
    if (m_invalidated || !isWatched(watched))
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Resize:
        if (!m_applyingCorrection)
            didResize(static_cast<QWidget*>(watched));
        break;
    case QEvent::Close:
        // Another filter or the window itself may still refuse the close; the pairing ends on
        // the attempt either way, as the window is going.
        invalidate();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool WindowSnapObserver::isWatched(const QObject* object) const
{
    // Compares addresses only, and skips windows that have been destroyed, whose guarded pointers
    // are null.
    return std::any_of(m_watched.cbegin(), m_watched.cend(),
        [object](const QPointer<QWidget>& window) { return window && window.data() == object; });
}

CaptureCore::Rect WindowSnapObserver::frameOf(const QWidget* window)
{
    return ScreenCoordinates::current().toModel(QRectF(window->frameGeometry()));
}

void WindowSnapObserver::moveWithoutReacting(QWidget* window, const CaptureCore::Point& origin)
{
    // The y axis points up in the model and down in Qt, so the top-left corner depends on the
    // height as well as the origin; the whole frame is converted for that reason.
    const CaptureCore::Rect frame(origin, frameOf(window).size);
    m_applyingCorrection = true;
    window->move(ScreenCoordinates::current().toQt(frame).topLeft().toPoint());
    m_applyingCorrection = false;
}

// ---- Default readers ------------------------------------------------------------------------

std::uintptr_t WindowSnapObserver::windowIdentifier(const QWidget* window)
{
    return reinterpret_cast<std::uintptr_t>(window);
}

void WindowSnapObserver::setLiveResize(QWidget* window, bool resizing)
{
    if (window)
        window->setProperty(kLiveResizeProperty, resizing);
}

WindowSnapObserver::PointerState WindowSnapObserver::currentPointerState()
{
    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    PointerState state;
    state.isLeftButtonDown = QGuiApplication::mouseButtons().testFlag(Qt::LeftButton);
    const std::optional<WindowDragNotifier::DragStep>& step = WindowDragNotifier::shared().currentStep();
    // The window may have been destroyed during the step. The cursor is used then, and eventWindow
    // and isDragEvent keep their defaults.
    if (step && step->window) {
        state.location = coordinates.toModel(QPointF(step->pointer));
        state.eventWindow = windowIdentifier(step->window);
        state.isDragEvent = true;
    } else {
        state.location = coordinates.toModel(QPointF(QCursor::pos()));
    }
    return state;
}

std::optional<WindowSnapObserver::WindowState> WindowSnapObserver::windowState(QWidget* window)
{
    if (!window)
        return std::nullopt;
    const QRect frame = window->frameGeometry();
    // The screen under the window's centre wins, so a window straddling two screens belongs to the
    // one holding its middle. A centre outside every screen falls back to the screen Qt assigns.
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = window->screen();
    const QList<QScreen*> screens = ScreenCoordinates::screens();
    const qsizetype index = screens.indexOf(screen);
    if (!screen || index < 0)
        return std::nullopt;
    WindowState state;
    state.isAvailable = window->isVisible() && !window->isMinimized() && !window->property(kLiveResizeProperty).toBool()
        && !CloseCommandMonitor::hasAttachedSheet(window);
    // Identifiers are positions in the screen list counted from 1, so the first screen is 1. They
    // serve to compare windows, as long as the list stays the same.
    state.screenID = std::uint32_t(index + 1);
    state.visibleFrame = ScreenCoordinates::current().visibleFrame(screen);
    return state;
}
