/*
 * Builds sway command texts and interprets its JSON replies, keeping no state between calls. A
 * window lookup parses the tree, gathers the process's container ids by recursion and picks the
 * highest one not already known. Unparsable replies give an empty set, nothing or false.
 */
#include "platform/wayland/sway/SwayCommands.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace SwayCommands {

namespace {

// A node without a pid reads as -1, so `pid` must not be negative. Children are walked whether or
// not the node itself matches.
void collect(const QJsonObject& node, qint64 pid, QSet<qint64>& found)
{
    const QString type = node.value(QLatin1String("type")).toString();
    if ((type == QLatin1String("con") || type == QLatin1String("floating_con"))
        && node.value(QLatin1String("pid")).toInteger(-1) == pid) {
        const qint64 id = node.value(QLatin1String("id")).toInteger(-1);
        if (id >= 0)
            found.insert(id);
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue& child : node.value(QLatin1String(children)).toArray())
            collect(child.toObject(), pid, found);
    }
}

}  // namespace

QString placeFloating(qint64 containerID, const QRect& frame)
{
    // The commas keep the con_id criteria for the whole chain; a semicolon would drop them for the
    // commands after it.
    return QStringLiteral("[con_id=%1] floating enable, sticky enable, border none, "
                          "resize set width %2 px height %3 px, move absolute position %4 px %5 px")
        .arg(containerID)
        .arg(frame.width())
        .arg(frame.height())
        .arg(frame.x())
        .arg(frame.y());
}

QString focusOutput(const QString& outputName)
{
    return QStringLiteral("focus output %1").arg(quoted(outputName));
}

QString quoted(const QString& text)
{
    QString escaped = text;
    // Backslashes go first, or those added before quotes would be doubled: a"b becomes "a\"b".
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

std::optional<qint64> newestWindowOf(const QByteArray& tree, qint64 pid, const QSet<qint64>& known)
{
    std::optional<qint64> newest;
    for (const qint64 id : windowsOf(tree, pid)) {
        // The set has no order: with 4 known and 4, 9 and 12 found, 12 wins whichever comes first.
        if (!known.contains(id) && (!newest || id > *newest))
            newest = id;
    }
    return newest;
}

QSet<qint64> windowsOf(const QByteArray& tree, qint64 pid)
{
    QSet<qint64> found;
    const QJsonDocument document = QJsonDocument::fromJson(tree);
    if (document.isObject())
        collect(document.object(), pid, found);
    return found;
}

bool commandsSucceeded(const QByteArray& reply)
{
    const QJsonDocument document = QJsonDocument::fromJson(reply);
    if (!document.isArray() || document.array().isEmpty())
        return false;
    // A missing success field reads as false.
    for (const QJsonValue& result : document.array()) {
        if (!result.toObject().value(QLatin1String("success")).toBool())
            return false;
    }
    return true;
}

}  // namespace SwayCommands
