#pragma once

#include <vector>

#include <QRect>
#include <QString>

// The display's RandR monitors (name and place in X pixels), read on a connection of their own,
// so before the application object exists too; empty when there is no display or no RandR.
namespace X11MonitorList {

struct Monitor {
    QString name;
    QRect geometry;
};

std::vector<Monitor> read();

}  // namespace X11MonitorList
