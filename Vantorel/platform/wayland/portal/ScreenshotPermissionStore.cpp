#include "platform/wayland/portal/ScreenshotPermissionStore.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>

QString ScreenshotPermissionStore::applicationID()
{
    return qEnvironmentVariable("FLATPAK_ID");
}

bool ScreenshotPermissionStore::isGranted(const Table& table, const QString& applicationID)
{
    const auto entry = table.constFind(applicationID);
    return entry != table.constEnd() && entry->contains(QStringLiteral("yes"));
}

bool ScreenshotPermissionStore::lookupGranted(int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
        QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
        QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), QStringLiteral("Lookup"));
    call << QStringLiteral("screenshot") << QStringLiteral("screenshot");
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const auto argument = reply.arguments().constFirst().value<QDBusArgument>();
    Table table;
    argument >> table;
    return isGranted(table, applicationID());
}
