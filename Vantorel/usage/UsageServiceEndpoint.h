#pragma once

#include <optional>

#include <QString>
#include <QUrl>

// The address that usage uploads and deletion requests go to: the maker's service base (a
// build setting whose path is "/v1") with "product-usage" appended. Usage data leaves the
// machine only over HTTPS; tests may point it at a loopback stub through
// VANTOREL_USAGE_SERVICE_BASE_URL, which is honoured for loopback hosts only.
namespace UsageServiceEndpoint {

inline const QString kOverrideVariable = QStringLiteral("VANTOREL_USAGE_SERVICE_BASE_URL");

// The endpoint for a configured base and an override text (empty: none). Nothing when the
// configured base is not an HTTPS address with a host and no loopback override applies.
std::optional<QUrl> resolve(const QUrl& configuredBase, const QString& overrideText);
// The same for this build's service base and this process's environment.
std::optional<QUrl> current();

}  // namespace UsageServiceEndpoint
