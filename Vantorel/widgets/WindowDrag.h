#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>

// Moves a window while the user drags one of its views: the offset of the press from the
// window's top-left corner is kept and the window is moved on every mouse move, so code that
// follows the window (snapping, anchors) sees each step.
class WindowDrag {
public:
    // Whether the window may be dragged by its background and surfaces; windows are movable
    // unless they say otherwise.
    static bool isMovable(const QWidget* window);
    static void setMovable(QWidget* window, bool movable);

    // Starts dragging `window` from a press at `globalPosition`; nothing for an immovable window.
    void begin(QWidget* window, const QPoint& globalPosition);
    // Follows the pointer; false when no drag is running.
    bool update(const QPoint& globalPosition);
    void end();
    bool isDragging() const { return !m_window.isNull(); }

private:
    QPointer<QWidget> m_window;
    QPoint m_pressOffset;
};
