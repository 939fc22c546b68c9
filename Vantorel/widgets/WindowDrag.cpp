#include "widgets/WindowDrag.h"

#include <QVariant>

namespace {
const char* const kMovableProperty = "vantorelMovable";
}  // namespace

bool WindowDrag::isMovable(const QWidget* window)
{
    if (!window)
        return false;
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
    m_pressOffset = globalPosition - window->frameGeometry().topLeft();
}

bool WindowDrag::update(const QPoint& globalPosition)
{
    if (!m_window)
        return false;
    m_window->move(globalPosition - m_pressOffset);
    return true;
}

void WindowDrag::end()
{
    m_window.clear();
}
