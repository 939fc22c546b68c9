#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

// The build's information file (resources/Info.json.in), compiled into the program: the
// application's identifier, version, build, display name, update feed and signing key, store id
// and the maker's addresses. Every outside address is a build setting
// (cmake/OutsideAddresses.cmake) that reaches the program only through this file; the source
// holds none. It stands in for the application bundle's Info dictionary and keeps its key names,
// so code reads the same entries under the same names.
namespace BuildInfo {

// The whole information file; empty when it cannot be read (never for a correct build).
const QVariantMap& infoDictionary();
// Parses an information file; not a JSON object gives an empty dictionary.
QVariantMap parseInfoDictionary(const QByteArray& json);

// "CFBundleIdentifier", empty when absent.
QString bundleIdentifier(const QVariantMap& info = infoDictionary());
// The maker's website base ("VantorelWebsiteURL"), an HTTPS address ending in "/".
QUrl websiteURL(const QVariantMap& info = infoDictionary());
// The maker's usage statistics service base ("VantorelServiceBaseURL"), whose path is "/v1".
QUrl serviceBaseURL(const QVariantMap& info = infoDictionary());
// The hosted AI service's base address as the build sets it ("VantorelHostedAIURL"); empty when
// the build has none.
QString hostedAIBaseURL(const QVariantMap& info = infoDictionary());

// "CFBundleShortVersionString" when it is a text, else "0.0.0".
QString appVersion(const QVariantMap& info);
// "CFBundleDisplayName" when it is a text, else "CFBundleName" when it is a text, else the
// process name.
QString appDisplayName(const QVariantMap& info);

}  // namespace BuildInfo

// The running build's version and name.
QString appVersion();
QString appDisplayName();
