/*
 * Reads the build's settings from JSON compiled into the program. The text is parsed once into a
 * shared dictionary, and the accessors look up single entries in it or in a dictionary passed by
 * the caller. An entry that is absent or not a string takes the accessor's fallback.
 */
#include "platform/BuildInfo.h"

#include <optional>

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

extern const char* const kVantorelInfoJson;

namespace {

std::optional<QString> textValue(const QVariantMap& info, const char* key)
{
    const QVariant value = info.value(QString::fromLatin1(key));
    // Checking the stored type keeps QVariant from converting: a JSON number 2 counts as absent,
    // not as "2". An empty string is still a string and is returned.
    if (value.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

QString processName()
{
    if (QCoreApplication::instance())
        return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section('/', -1);
}

}  // namespace

namespace BuildInfo {

QVariantMap parseInfoDictionary(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return {};
    return document.object().toVariantMap();
}

const QVariantMap& infoDictionary()
{
    // Initialised at the first call and kept until exit, so the returned reference stays valid for
    // callers.
    static const QVariantMap info = parseInfoDictionary(QByteArray(kVantorelInfoJson));
    return info;
}

QString bundleIdentifier(const QVariantMap& info)
{
    return textValue(info, "CFBundleIdentifier").value_or(QString());
}

QUrl websiteURL(const QVariantMap& info)
{
    return QUrl(textValue(info, "VantorelWebsiteURL").value_or(QString()));
}

QUrl serviceBaseURL(const QVariantMap& info)
{
    return QUrl(textValue(info, "VantorelServiceBaseURL").value_or(QString()));
}

QString hostedAIBaseURL(const QVariantMap& info)
{
    // Trimming makes a value of spaces alone empty, which callers read as no service.
    return textValue(info, "VantorelHostedAIURL").value_or(QString()).trimmed();
}

QString appVersion(const QVariantMap& info)
{
    return textValue(info, "CFBundleShortVersionString").value_or(QStringLiteral("0.0.0"));
}

QString appDisplayName(const QVariantMap& info)
{
    // An empty display name is returned as it is; the fallbacks apply only when the entry is no
    // string.
    if (auto name = textValue(info, "CFBundleDisplayName"))
        return *name;
    if (auto name = textValue(info, "CFBundleName"))
        return *name;
    return processName();
}

}  // namespace BuildInfo

QString appVersion()
{
    return BuildInfo::appVersion(BuildInfo::infoDictionary());
}

QString appDisplayName()
{
    return BuildInfo::appDisplayName(BuildInfo::infoDictionary());
}
