/*
 * Keeps the installation identifiers awaiting deletion and stores them with the retry schedule as
 * one compact JSON value in the user defaults. load() feeds stored identifiers through add(), so
 * they get the same lower-casing and duplicate check as new ones.
 */
#include "usage/PendingUsageDeletion.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/UserDefaults.h"

void PendingUsageDeletion::add(const QString& installationID)
{
    const QString id = installationID.toLower();
    if (!installationIDs.contains(id))
        installationIDs.append(id);
}

PendingUsageDeletion PendingUsageDeletion::load(const UserDefaults& defaults)
{
    PendingUsageDeletion pending;
    const std::optional<QByteArray> data = defaults.data(kKey);
    if (!data)
        return pending;
    // Unreadable JSON, or JSON that is not an object, yields an empty object here, so nothing is
    // pending.
    const QJsonObject object = QJsonDocument::fromJson(*data).object();
    for (const QJsonValue& id : object.value("installationIDs").toArray()) {
        if (id.isString() && !id.toString().isEmpty())
            pending.add(id.toString());
    }
    // A missing or non-integer count reads as 0, and a negative one is raised to 0.
    pending.failures = qMax<qint64>(0, object.value("failures").toInteger());
    if (const QJsonValue next = object.value("nextAttempt"); next.isDouble())
        pending.nextAttempt = next.toDouble();
    return pending;
}

void PendingUsageDeletion::save(UserDefaults& defaults) const
{
    // Removing the key also discards the failure count and the retry time.
    if (isEmpty()) {
        defaults.remove(kKey);
        return;
    }
    QJsonObject object {{"installationIDs", QJsonArray::fromStringList(installationIDs)}, {"failures", failures}};
    if (nextAttempt)
        object.insert("nextAttempt", *nextAttempt);
    defaults.setData(kKey, QJsonDocument(object).toJson(QJsonDocument::Compact));
}
