/*
 * Asks the permission store over the session bus and reduces its reply to one answer for this
 * program. Failing to get a table and finding no usable entry both end as none, so a caller cannot
 * tell them apart.
 */
#include "platform/wayland/portal/ScreenshotPermissionStore.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>

QString ScreenshotPermissionStore::applicationID()
{
    return qEnvironmentVariable("FLATPAK_ID");
}

ScreenshotPermissionStore::Answer ScreenshotPermissionStore::answer(const Table& table, const QString& applicationID)
{
    const auto entry = table.constFind(applicationID);
    if (entry == table.constEnd())
        return Answer::none;
    // Tested first, so a list holding both words counts as granted.
    if (entry->contains(QStringLiteral("yes")))
        return Answer::granted;
    if (entry->contains(QStringLiteral("no")))
        return Answer::refused;
    return Answer::none;
}

ScreenshotPermissionStore::Answer ScreenshotPermissionStore::lookup(int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Answer::none;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
        QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
        QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), QStringLiteral("Lookup"));
    call << QStringLiteral("screenshot") << QStringLiteral("screenshot");
    // Blocks the calling thread until the reply or the timeout; a timeout comes back as an error
    // message, which the next test turns into none.
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return Answer::none;
    const auto argument = reply.arguments().constFirst().value<QDBusArgument>();
    Table table;
    argument >> table;
    return answer(table, applicationID());
}
