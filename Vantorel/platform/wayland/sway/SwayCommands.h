#pragma once

#include <optional>

#include <QByteArray>
#include <QRect>
#include <QSet>
#include <QString>

// The texts the program sends to sway and what it reads from sway's replies, without a socket.
namespace SwayCommands {

// Floats the container, keeps it on every workspace (sticky), drops its border and puts it at
// `frame` in layout coordinates (the logical coordinates Qt reports on Wayland).
QString placeFloating(qint64 containerID, const QRect& frame);
// Brings the output forward: sway 1.7 draws a full-screen window on an output without focus only
// once the pointer enters that output.
QString focusOutput(const QString& outputName);
// `text` as a quoted argument of a sway command.
QString quoted(const QString& text);

// The newest window container (the highest id) of process `pid` in a GET_TREE reply, leaving
// out `known`; nothing when there is none or the reply is no tree.
std::optional<qint64> newestWindowOf(const QByteArray& tree, qint64 pid, const QSet<qint64>& known);
// Every window container of process `pid` in a GET_TREE reply.
QSet<qint64> windowsOf(const QByteArray& tree, qint64 pid);
// Whether a RUN_COMMAND reply says every command succeeded.
bool commandsSucceeded(const QByteArray& reply);

}  // namespace SwayCommands
