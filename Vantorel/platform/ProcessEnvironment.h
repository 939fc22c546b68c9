#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// The environment another process started with, from /proc/<id>/environ. Readable for the
// user's own processes only.
namespace ProcessEnvironment {

// The value of `name` in that environment; absent when it is unset or cannot be read.
std::optional<QByteArray> value(qint64 processID, QByteArrayView name);

}  // namespace ProcessEnvironment
