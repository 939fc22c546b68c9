/*
 * Asks the running Qt application for its xcb connection on each call and caches nothing; Qt owns
 * the connection, so callers must not close it.
 */
#include "platform/x11/QtX11Connection.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

namespace QtX11Connection {

xcb_connection_t* current()
{
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

}  // namespace QtX11Connection
