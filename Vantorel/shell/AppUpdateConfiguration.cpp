/*
 * Decides whether a build may update itself and gathers what the updater then needs. The
 * information file's entries pass a chain of checks, each of which can end with no configuration.
 * A test feed from the environment replaces the feed address and the key but does not skip the
 * other checks. The application's location then settles whether an update replaces the AppImage or
 * opens a page.
 */
#include "shell/AppUpdateConfiguration.h"

#include <QByteArray>

#include "platform/Ed25519Signature.h"
#include "shell/AboutMetadata.h"

namespace {

const QString kAppImageSuffix = QStringLiteral(".AppImage");
const char* const kTestFeedVariable = "VANTOREL_UPDATE_FEED_URL";
const char* const kTestKeyVariable = "VANTOREL_UPDATE_PUBLIC_KEY";
const QStringList kLoopbackHosts = {QStringLiteral("127.0.0.1"), QStringLiteral("::1"), QStringLiteral("localhost")};

bool isCanonicalKey(const QString& text)
{
    // Re-encoding must give back the same text, which refuses other spellings of the same bytes. A
    // key of 32 bytes takes 44 characters, the last being "=".
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == Ed25519Signature::kPublicKeyBytes
        && QString::fromLatin1(decoded.decoded.toBase64()) == text;
}

}  // namespace

QUrl AppUpdateConfiguration::feedSetting(const QUrl& websiteBase)
{
    // The two texts are simply joined, so the base must end in "/".
    return QUrl(websiteBase.toString() + kFeedPath);
}

std::optional<UpdateTestFeed> UpdateTestFeed::make(const QString& feedURL, const QString& publicKey)
{
    const QUrl url(feedURL.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https")
        || !kLoopbackHosts.contains(url.host().toLower()) || !url.userInfo().isEmpty())
        return std::nullopt;
    return UpdateTestFeed {url, publicKey.trimmed()};
}

std::optional<UpdateTestFeed> UpdateTestFeed::fromEnvironment()
{
    const QString feed = qEnvironmentVariable(kTestFeedVariable);
    if (feed.isEmpty())
        return std::nullopt;
    return make(feed, qEnvironmentVariable(kTestKeyVariable));
}

std::optional<AppUpdateConfiguration> makeUpdateConfiguration(const QVariantMap& info, const QString& location,
    const QUrl& feedSetting, const std::optional<UpdateTestFeed>& testFeed)
{
    const auto text = [&info](const QString& key) -> std::optional<QString> {
        const QVariant value = info.value(key);
        // A number or other type is not converted; it counts as a missing entry.
        if (value.metaType().id() != QMetaType::QString)
            return std::nullopt;
        return value.toString();
    };
    if (text(QStringLiteral("CFBundleIdentifier")) != AppUpdateConfiguration::kProductionIdentifier)
        return std::nullopt;
    if (!feedSetting.isValid() || feedSetting.scheme() != u"https"
        || text(AppUpdateConfiguration::kFeedURLKey) != feedSetting.toString())
        return std::nullopt;
    // With a test feed the build's own key is not consulted, even when the test key is unusable.
    const std::optional<QString> key = testFeed ? std::optional<QString>(testFeed->publicKey)
                                                : text(AppUpdateConfiguration::kPublicKeyKey);
    if (!key || !isCanonicalKey(*key))
        return std::nullopt;
    if (AboutMetadata::storeID(info))
        return std::nullopt;

    AppUpdateConfiguration configuration;
    configuration.publicKey = *key;
    configuration.feedURL = testFeed ? testFeed->feedURL : feedSetting;
    configuration.allowsLoopbackHTTP = testFeed.has_value();
    // The match is case-sensitive. Any other location keeps the default, the download page, and an
    // empty appImagePath.
    if (location.endsWith(kAppImageSuffix, Qt::CaseSensitive)) {
        configuration.installation = AppUpdateConfiguration::Installation::replaceAppImage;
        configuration.appImagePath = location;
    }
    return configuration;
}
