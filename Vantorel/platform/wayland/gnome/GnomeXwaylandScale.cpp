/*
 * Asks mutter for its monitor layout over D-Bus and turns it into Qt's per-screen scale variable.
 * applyBeforeApplication drives the steps: it respects variables already set, reads mutter's
 * state, reads the X monitors only if the layout is physical, and has screenFactors pair the two
 * lists by position. A step without a usable result leaves the environment untouched.
 */
#include "platform/wayland/gnome/GnomeXwaylandScale.h"

#include <algorithm>
#include <cmath>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QLoggingCategory>
#include <QVariantMap>

Q_LOGGING_CATEGORY(lcGnomeScale, "com.vantorel.platform.gnome", QtInfoMsg)

namespace GnomeXwaylandScale {

namespace {

const QString kService = QStringLiteral("org.gnome.Mutter.DisplayConfig");
const QString kPath = QStringLiteral("/org/gnome/Mutter/DisplayConfig");
// GetCurrentState's reply: serial, monitors, logical monitors, properties.
const QString kStateSignature = QStringLiteral("ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}");
// DisplayConfig's "layout-mode" value for the physical layout.
constexpr uint kPhysicalLayoutMode = 2;
// The connection's name: one of this reading's own, closed once it is done.
const QString kConnectionName = QStringLiteral("vantorel-mutter-display-config");

std::vector<LogicalMonitor> logicalMonitors(const QDBusArgument& argument)
{
    std::vector<LogicalMonitor> monitors;
    // A QDBusArgument is read like a stream, so the calls below must follow the third part of
    // kStateSignature, a(iiduba(ssss)a{sv}), field by field. The inner monitor list and the
    // properties are read only to move past them.
    argument.beginArray();
    while (!argument.atEnd()) {
        int x = 0;
        int y = 0;
        double scale = 1;
        uint transform = 0;
        bool primary = false;
        argument.beginStructure();
        argument >> x >> y >> scale >> transform >> primary;
        argument.beginArray();
        while (!argument.atEnd()) {
            QString connector, vendor, product, serial;
            argument.beginStructure();
            argument >> connector >> vendor >> product >> serial;
            argument.endStructure();
        }
        argument.endArray();
        QVariantMap properties;
        argument >> properties;
        argument.endStructure();
        monitors.push_back({QPoint(x, y), scale});
    }
    argument.endArray();
    return monitors;
}

}  // namespace

std::optional<QByteArray> screenFactors(const MutterState& state, const std::vector<XMonitor>& xMonitors)
{
    if (state.layoutMode != LayoutMode::physical || xMonitors.empty())
        return std::nullopt;
    bool scaled = false;
    QByteArrayList entries;
    for (const XMonitor& xMonitor : xMonitors) {
        // Positions must be equal to the pixel; the first logical monitor at that place is taken.
        const auto logical = std::find_if(state.monitors.begin(), state.monitors.end(),
            [&](const LogicalMonitor& monitor) { return monitor.position == xMonitor.position; });
        // The negated comparison also turns away NaN, and isfinite turns away infinity. One
        // unusable monitor discards the whole result, so no partial list is set.
        if (logical == state.monitors.end() || xMonitor.name.isEmpty() || !(logical->scale > 0)
            || !std::isfinite(logical->scale))
            return std::nullopt;
        // Scales within 0.01 of 1 count as unscaled. Once one monitor is scaled, the others are
        // listed too: scales 2 and 1 on DP-1 and DP-2 give "DP-1=2;DP-2=1".
        scaled = scaled || std::abs(logical->scale - 1.0) >= 0.01;
        entries.append(xMonitor.name.toUtf8() + '=' + QByteArray::number(logical->scale, 'g', 6));
    }
    if (!scaled)
        return std::nullopt;
    return entries.join(';');
}

std::optional<MutterState> readMutterState(int timeoutMs)
{
    std::optional<MutterState> state;
    {
        // The inner block ends this handle's life before disconnectFromBus, which closes the
        // connection only when no handle refers to it any more.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName);
        if (bus.isConnected()) {
            const QDBusMessage reply = bus.call(
                QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCurrentState")),
                QDBus::Block, timeoutMs);
            // The exact signature makes the fixed indexes 2 and 3 and the reading in
            // logicalMonitors valid; a reply of another shape counts as no answer.
            if (reply.type() == QDBusMessage::ReplyMessage && reply.signature() == kStateSignature) {
                const QList<QVariant> arguments = reply.arguments();
                state = MutterState {};
                state->monitors = logicalMonitors(arguments.at(2).value<QDBusArgument>());
                const QVariantMap properties = qdbus_cast<QVariantMap>(arguments.at(3));
                const QVariant mode = properties.value(QStringLiteral("layout-mode"));
                if (mode.isValid() && mode.toUInt() == kPhysicalLayoutMode)
                    state->layoutMode = LayoutMode::physical;
            }
        }
    }
    QDBusConnection::disconnectFromBus(kConnectionName);
    return state;
}

QString applyBeforeApplication(const std::function<std::vector<XMonitor>()>& readXMonitors)
{
    // A variable set to an empty text counts as set as well.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR") || qEnvironmentVariableIsSet("QT_SCREEN_SCALE_FACTORS"))
        return {};
    constexpr int kTimeoutMs = 2000;
    const std::optional<MutterState> state = readMutterState(kTimeoutMs);
    if (!state || state->layoutMode != LayoutMode::physical)
        return {};
    const std::optional<QByteArray> factors = screenFactors(*state, readXMonitors());
    if (!factors)
        return {};
    // Qt reads the variable when the application object is created, so a later call would have no
    // effect on the screens.
    qputenv("QT_SCREEN_SCALE_FACTORS", *factors);
    const QString line
        = QStringLiteral("Mutter shows XWayland unscaled: screen scales %1").arg(QString::fromUtf8(*factors));
    qCInfo(lcGnomeScale, "%s", qPrintable(line));
    return line;
}

}  // namespace GnomeXwaylandScale
