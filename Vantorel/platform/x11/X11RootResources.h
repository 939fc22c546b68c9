#pragma once

#include <QByteArray>

// The X resources of the display's root window (RESOURCE_MANAGER), read on a connection of
// their own, so before the application object exists too; empty when there is no display or no
// resources.
namespace X11RootResources {
QByteArray read();
}  // namespace X11RootResources
