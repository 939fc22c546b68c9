#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include "usage/ProductUsageReporter.h"

// The two requests of the usage service and the meaning of their answers. Only status codes
// are read; response bodies never are. Neither request carries the account token: usage is
// tied to the random installation identifier alone.
namespace UsageRequests {

// The JSON object of a snapshot, as stored and as uploaded.
QJsonObject snapshotObject(const ProductUsageReporter::Snapshot& snapshot);

// POST of one day's snapshot to `endpoint`, its identifier in lower case.
ProductUsageReporter::Request upload(const QUrl& endpoint, const ProductUsageReporter::Snapshot& snapshot);
// DELETE of everything held for `installationID` (sent in lower case).
ProductUsageReporter::Request deletion(const QUrl& endpoint, const QString& installationID);

// Whether an upload's status acknowledges its snapshot: 200 to 299, and 400 and 410, after
// which sending the same snapshot again cannot help.
bool acknowledgesUpload(int status);
// Whether a deletion's status settles it: 200 to 299; 404 and 410, nothing is held; 400,
// sending the same request again cannot help.
bool settlesDeletion(int status);

}  // namespace UsageRequests
