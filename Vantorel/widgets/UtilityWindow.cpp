#include "widgets/UtilityWindow.h"

#include <QEvent>
#include <QPointer>

#include "widgets/CloseCommandMonitor.h"

UtilityWindow::UtilityWindow(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::Window)
{ }

UtilityWindow::~UtilityWindow() = default;

bool UtilityWindow::hasCloseButton() const
{
    const Qt::WindowFlags flags = windowFlags();
    if (flags.testFlag(Qt::FramelessWindowHint))
        return false;
    // Without customised hints the window manager decorates the window fully.
    return !flags.testFlag(Qt::CustomizeWindowHint) || flags.testFlag(Qt::WindowCloseButtonHint);
}

void UtilityWindow::performCloseCommand()
{
    if (CloseCommandMonitor::hasAttachedSheet(this))
        return;
    if (!hasCloseButton())
        return;
    close();
}

bool UtilityWindow::event(QEvent* event)
{
    if (event->type() == QEvent::Show && !m_closeCommandMonitor) {
        const QPointer<UtilityWindow> window(this);
        m_closeCommandMonitor = std::make_unique<CloseCommandMonitor>(this, [window] {
            if (window)
                window->performCloseCommand();
        });
    }
    const bool handled = QWidget::event(event);
    // A close that the window accepted ends the watch; a refused one leaves it.
    if (event->type() == QEvent::Close && event->isAccepted())
        m_closeCommandMonitor.reset();
    return handled;
}
