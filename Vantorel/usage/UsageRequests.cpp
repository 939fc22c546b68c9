/*
 * Builds the JSON requests that the reporter hands to its transport, and sorts the returned status
 * codes into settled or to be tried again. Both builders share one header helper and lower-case
 * the identifier only in what they send, so the stored one stays unchanged. Nothing here keeps
 * state or touches the network.
 */
#include "usage/UsageRequests.h"

#include <QJsonDocument>
#include <QNetworkRequest>

namespace {

constexpr qint64 kSchemaVersion = 1;
constexpr int kStatusBadRequest = 400;
constexpr int kStatusNotFound = 404;
constexpr int kStatusGone = 410;

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

QNetworkRequest jsonRequest(const QUrl& endpoint)
{
    QNetworkRequest request(endpoint);
    request.setRawHeader("Content-Type", "application/json");
    return request;
}

}  // namespace

namespace UsageRequests {

QJsonObject snapshotObject(const ProductUsageReporter::Snapshot& snapshot)
{
    QJsonObject counters;
    for (auto it = snapshot.counters.begin(); it != snapshot.counters.end(); ++it)
        counters.insert(it.key(), it.value());
    return QJsonObject {
        {"installationID", snapshot.installationID},
        {"day", snapshot.day},
        {"sequence", snapshot.sequence},
        {"version", snapshot.version},
        {"counters", counters},
        {"schemaVersion", snapshot.schemaVersion},
    };
}

ProductUsageReporter::Request upload(
    const QUrl& endpoint, const ProductUsageReporter::Snapshot& snapshot, const std::optional<QString>& bearerToken)
{
    // Identifiers written in upper case by an earlier version are stored as they were, but
    // the service's format is lower case.
    ProductUsageReporter::Snapshot sent = snapshot;
    sent.installationID = snapshot.installationID.toLower();
    QNetworkRequest request = jsonRequest(endpoint);
    if (bearerToken)
        request.setRawHeader("Authorization", "Bearer " + bearerToken->toUtf8());
    return {"POST", request, QJsonDocument(snapshotObject(sent)).toJson(QJsonDocument::Compact)};
}

ProductUsageReporter::Request deletion(const QUrl& endpoint, const QString& installationID)
{
    // No snapshot is passed in here, so the schema version comes from the constant.
    const QJsonObject body {{"installationID", installationID.toLower()}, {"schemaVersion", kSchemaVersion}};
    return {"DELETE", jsonRequest(endpoint), QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

bool acknowledgesUpload(int status)
{
    // Unlike for a deletion, 404 does not count: the snapshot stays pending, and the pass stops
    // there and backs off.
    return isSuccess(status) || status == kStatusBadRequest || status == kStatusGone;
}

bool settlesDeletion(int status)
{
    // For other codes, such as 500, the reporter keeps the identifier stored and repeats the
    // request after the back-off.
    return isSuccess(status) || status == kStatusBadRequest || status == kStatusNotFound || status == kStatusGone;
}

}  // namespace UsageRequests
