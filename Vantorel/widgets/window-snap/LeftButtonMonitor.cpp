/*
 * Filters the application's events and signals each left-button press, double-click or release,
 * letting the event continue to its receiver.
 */
#include "widgets/window-snap/LeftButtonMonitor.h"

#include <QCoreApplication>
#include <QMouseEvent>

LeftButtonMonitor& LeftButtonMonitor::shared()
{
    static LeftButtonMonitor* const monitor = new LeftButtonMonitor;
    return *monitor;
}

LeftButtonMonitor::LeftButtonMonitor()
{
    // The filter is installed only here, so the application object must exist before the first
    // shared() call.
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

bool LeftButtonMonitor::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends the second press of a double-click as this type.
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            emit leftButtonChanged();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
