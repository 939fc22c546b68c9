#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include "usage/ProductUsageReporter.h"

// The two requests of the usage service and the meaning of their answers. Only status codes
// are read; response bodies never are. An upload carries the signed-in account's session token
// when it has one; the deletion never carries a token.
namespace UsageRequests {

// The JSON object of a snapshot, as stored and as uploaded.
QJsonObject snapshotObject(const ProductUsageReporter::Snapshot& snapshot);

// POST of one day's snapshot to `endpoint`, its identifier in lower case, with
// "Authorization: Bearer <token>" when a bearer token is given.
ProductUsageReporter::Request upload(const QUrl& endpoint, const ProductUsageReporter::Snapshot& snapshot,
    const std::optional<QString>& bearerToken = std::nullopt);
// DELETE of everything held for `installationID` (sent in lower case).
ProductUsageReporter::Request deletion(const QUrl& endpoint, const QString& installationID);

// Whether an upload's status acknowledges its snapshot: 200 to 299, and 400 and 410, after
// which sending the same snapshot again cannot help.
bool acknowledgesUpload(int status);
// Whether a deletion's status settles it: 200 to 299; 404 and 410, nothing is held; 400,
// sending the same request again cannot help.
bool settlesDeletion(int status);

}  // namespace UsageRequests
