#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "capture-core/Geometry.h"
#include "capture-core/WindowSnapDrag.h"

// What the snapping controllers share: the pointer and window-state readers, the left press and
// release anywhere in the application that ends a drag (the one LeftButtonMonitor), the
// program's own drag steps (WindowDragNotifier), the resizes and closes of the paired windows
// (and of no other window), and moving a window without reacting to that move. A subclass
// decides what a step of the drag does. Closing a paired window invalidates the observer for
// good: its owner builds a new one when it pairs the windows again. Main thread only.
class WindowSnapObserver : public QObject {
    Q_OBJECT
public:
    using PointerState = CaptureCore::SnapPointerState;
    using WindowState = CaptureCore::SnapWindowState;
    using PointerStateFunction = std::function<PointerState()>;
    using WindowStateFunction = std::function<std::optional<WindowState>(QWidget*)>;

    // The pointer now: the drag step being handled when there is one, else the cursor.
    static PointerState currentPointerState();
    // None without a screen; available when shown, not minimised, not being resized and without
    // an open sheet.
    static std::optional<WindowState> windowState(QWidget* window);
    // The identifier `PointerState::eventWindow` uses for `window`.
    static std::uintptr_t windowIdentifier(const QWidget* window);
    // Marks `window` as being resized by its own handles (not available for snapping meanwhile).
    static void setLiveResize(QWidget* window, bool resizing);

    ~WindowSnapObserver() override;

    // Stops everything; calling it again does nothing.
    void invalidate();
    bool isInvalidated() const { return m_invalidated; }

protected:
    WindowSnapObserver(QList<QWidget*> windows, PointerStateFunction pointerState, WindowStateFunction windowState);

    virtual void willMove(QWidget* window) = 0;
    virtual void didMove(QWidget* window) = 0;
    virtual void didResize(QWidget* window) = 0;
    // A left press or release anywhere in the application.
    virtual void clearDrag() = 0;
    virtual void forgetWindows() = 0;

    bool eventFilter(QObject* watched, QEvent* event) override;

    PointerState pointerState() const { return m_pointerState(); }
    std::optional<WindowState> stateOf(QWidget* window) const { return m_windowState(window); }
    static CaptureCore::Rect frameOf(const QWidget* window);
    // Moves `window` to `origin` (global points, y up) without handling the move itself.
    void moveWithoutReacting(QWidget* window, const CaptureCore::Point& origin);
    bool isApplyingCorrection() const { return m_applyingCorrection; }

private:
    void stopWatching();
    bool isWatched(const QObject* object) const;

    const PointerStateFunction m_pointerState;
    const WindowStateFunction m_windowState;
    QList<QPointer<QWidget>> m_watched;
    bool m_applyingCorrection = false;
    bool m_invalidated = false;
};
