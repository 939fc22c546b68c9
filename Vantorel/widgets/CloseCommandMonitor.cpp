#include "widgets/CloseCommandMonitor.h"

#include <QApplication>
#include <QKeyEvent>

#include "platform/KeyCodeMapping.h"

namespace {
constexpr Qt::KeyboardModifiers kComparedModifiers = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier
    | Qt::MetaModifier;
}  // namespace

CloseCommandMonitor::CloseCommandMonitor(QWidget* window, std::function<void()> closeAction)
    : m_window(window)
    , m_closeAction(std::move(closeAction))
{
    if (qApp)
        qApp->installEventFilter(this);
}

CloseCommandMonitor::~CloseCommandMonitor()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool CloseCommandMonitor::isCloseCommand(const QKeyEvent* event)
{
    if (!event || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
        return false;
    return (event->modifiers() & kComparedModifiers) == Qt::ControlModifier
        && KeyCodeMapping::shortcutKey(*event) == Qt::Key_W;
}

bool CloseCommandMonitor::hasAttachedSheet(const QWidget* window)
{
    if (!window)
        return false;
    const QList<QWidget*> children = window->findChildren<QWidget*>();
    for (const QWidget* child : children) {
        if (child->isWindow() && child->isVisible() && child->windowModality() != Qt::NonModal && child->parentWidget()
            && child->parentWidget()->window() == window)
            return true;
    }
    return false;
}

bool CloseCommandMonitor::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return false;
    // Key events reach the native window first and then its widgets; the widget delivery is
    // the one that names the event's window.
    if (!m_window || !watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != m_window
        || !m_window->isVisible())
        return false;
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    if (!isCloseCommand(keyEvent))
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Keep application shortcuts from taking the key, so that the press comes through.
        event->accept();
        return true;
    }
    // The action may close the window and so remove this monitor: run a copy of it.
    const std::function<void()> action = m_closeAction;
    if (action)
        action();
    return true;
}
