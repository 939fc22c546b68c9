/*
 * A drag runs from begin(), which stores the grab offset, through update(), which hands each new
 * position to the shared notifier, to end().
 */
#include "widgets/WindowDrag.h"

#include <QVariant>

#include "widgets/window-snap/WindowDragNotifier.h"

namespace {
const char* const kMovableProperty = "vantorelMovable";
}  // namespace

bool WindowDrag::isMovable(const QWidget* window)
{
    if (!window)
        return false;
    // A window without the property counts as movable.
    const QVariant value = window->property(kMovableProperty);
    return !value.isValid() || value.toBool();
}

void WindowDrag::setMovable(QWidget* window, bool movable)
{
    if (window)
        window->setProperty(kMovableProperty, movable);
}

void WindowDrag::begin(QWidget* window, const QPoint& globalPosition)
{
    end();
    if (!window || !isMovable(window))
        return;
    m_window = window;
    // A press at (130, 215) on a frame at (100, 200) stores (30, 15); a pointer at (150, 225) then
    // asks for (120, 210).
    m_pressOffset = globalPosition - window->frameGeometry().topLeft();
}

bool WindowDrag::update(const QPoint& globalPosition)
{
    if (!m_window)
        return false;
    // Told to the snapping controllers, which may put the window somewhere else.
    WindowDragNotifier::shared().moveByDrag(m_window, globalPosition - m_pressOffset, globalPosition);
    return true;
}

void WindowDrag::end()
{
    m_window.clear();
}
