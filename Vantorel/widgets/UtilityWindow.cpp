/*
 * The work hangs on the Show and Close events that pass through event(). A Show creates the close
 * monitor if there is none and then places the window; an accepted Close drops the monitor, so the
 * next Show makes a new one. The monitor calls back into performCloseCommand(), whose close()
 * comes round to event() again.
 */
#include "widgets/UtilityWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include "widgets/CloseCommandMonitor.h"
#include "widgets/WindowPlacement.h"

UtilityWindow::UtilityWindow(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::Window)
{ }

// Defined here, where CloseCommandMonitor is a complete type, as the unique_ptr needs to delete
// it.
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
    // After the subclass's own showEvent, which may size the window.
    if (event->type() == QEvent::Show)
        placeOnScreen();
    // A close that the window accepted ends the watch; a refused one leaves it.
    if (event->type() == QEvent::Close && event->isAccepted())
        m_closeCommandMonitor.reset();
    return handled;
}

void UtilityWindow::placeOnScreen()
{
    const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!shown)
        return;
    const QRect available = shown->availableGeometry();
    const QMargins decoration = WindowPlacement::decoration(this);
    // Later shows, and windows already positioned, are only nudged inside. With the available area
    // starting at 0 and a 40-pixel title bar, a client top of 10 puts the frame at -30; it moves
    // to 0 and the client to 40.
    const bool centre = !m_placed && !testAttribute(Qt::WA_Moved);
    m_placed = true;
    const QRect placed = centre ? WindowPlacement::centred(size(), decoration, available)
                                : WindowPlacement::keptInside(geometry(), decoration, available);
    if (placed != geometry())
        setGeometry(placed);
}
