#pragma once

#include <optional>

#include <QString>
#include <QUrl>
#include <QVariantMap>

// Whether, and how, this build updates itself. An absent configuration means it does not.
struct AppUpdateConfiguration {
    // What installing a release means for this build: an AppImage replaces its own file (after
    // the download's signature and hash check) and relaunches; any other build (a source build
    // or an installed tree that a package manager owns) opens the release's download page.
    enum class Installation { replaceAppImage, openDownloadPage };

    static inline const QString kProductionIdentifier = QStringLiteral("dev.dorvik.vantorel");
    static inline const QString kFeedPath = QStringLiteral("updates/appcast.xml");
    static inline const QString kFeedURLKey = QStringLiteral("SUFeedURL");
    static inline const QString kPublicKeyKey = QStringLiteral("SUPublicEDKey");

    // The canonical base64 text of the 32-byte Ed25519 update-signing public key.
    QString publicKey;
    // Where the feed is read.
    QUrl feedURL;
    Installation installation = Installation::openDownloadPage;
    // The AppImage file that an installation replaces.
    QString appImagePath;
    // Only a test feed on the loopback host is read over plain HTTP.
    bool allowsLoopbackHTTP = false;

    bool operator==(const AppUpdateConfiguration&) const = default;

    // The website base + "updates/appcast.xml".
    static QUrl feedSetting(const QUrl& websiteBase);
};

// A test's own feed: set through VANTOREL_UPDATE_FEED_URL (an address on the loopback host,
// nothing else is accepted) with its signing key in VANTOREL_UPDATE_PUBLIC_KEY. The key is
// used only for that loopback feed, so it can never vouch for a release from the network.
struct UpdateTestFeed {
    QUrl feedURL;
    QString publicKey;

    static std::optional<UpdateTestFeed> fromEnvironment();
    static std::optional<UpdateTestFeed> make(const QString& feedURL, const QString& publicKey);
};

// Every failed check gives no configuration: the identifier must be the production one; the
// information file's feed entry must equal `feedSetting` exactly; its key entry (or the test
// feed's) must be canonical base64 of exactly 32 bytes; the build must carry no store id.
// `location` is the running application: an "…AppImage" file is replaced on installation.
std::optional<AppUpdateConfiguration> makeUpdateConfiguration(const QVariantMap& info, const QString& location,
    const QUrl& feedSetting, const std::optional<UpdateTestFeed>& testFeed = std::nullopt);
