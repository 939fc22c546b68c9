/*
 * Checks which build information makeUpdateConfiguration turns into an update configuration and
 * which it refuses with an empty optional. The tests start from one accepted set of entries and
 * change what they examine, so a refusal can be traced to that change. Further tests cover how the
 * program's location selects the installation kind, and how a loopback test feed replaces both the
 * feed address and the key.
 */
#include <gtest/gtest.h>

#include "UpdateFeedSigner.h"
#include "shell/AppUpdateConfiguration.h"

namespace {

const QUrl kFeed("https://vantorel.example/updates/appcast.xml");
// Base64 of 32 bytes: 43 characters and one equals sign. The cases below cut this text at fixed
// positions, and the non-canonical one relies on its 43rd character being M, so a new key means
// checking them again.
const QString kKey = QStringLiteral("RXJhoxwdOcb5XobvTjRO+Ie7p8zFB9Nnkqv80iF4lYM=");
const QString kAppImage = QStringLiteral("/home/user/Apps/Vantorel-x86_64.AppImage");

QVariantMap goodInfo()
{
    return {{"CFBundleIdentifier", "dev.dorvik.vantorel"}, {"SUFeedURL", kFeed.toString()}, {"SUPublicEDKey", kKey},
        {"AppStoreID", ""}};
}

}  // namespace

TEST(AppUpdateConfigurationTest, OnlyAProductionBuildWithTheExactFeedAndAGoodKeyUpdates)
{
    const auto good = makeUpdateConfiguration(goodInfo(), kAppImage, kFeed);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->publicKey, kKey);
    EXPECT_EQ(good->feedURL, kFeed);
    EXPECT_EQ(good->installation, AppUpdateConfiguration::Installation::replaceAppImage);
    EXPECT_EQ(good->appImagePath, kAppImage);
    EXPECT_FALSE(good->allowsLoopbackHTTP);

    struct Case {
        const char* name;
        const char* key;
        // An invalid QVariant means the entry is removed from the map instead of replaced.
        QVariant value;
    };
    // Each row spoils one entry. Keys of 31 and 33 bytes also encode to 44 characters, so text
    // length alone cannot tell them from a good key. Changing M (001100) to N (001101) sets one of
    // the two unused trailing bits: the decoded bytes stay the same, but the text is no longer
    // canonical. The feed in capitals needs a comparison of the text, since QUrl lowercases the
    // host.
    const Case cases[] = {
        {"another identifier", "CFBundleIdentifier", "com.vantorel.app"},
        {"no identifier", "CFBundleIdentifier", QVariant()},
        {"feed with a trailing slash", "SUFeedURL", kFeed.toString() + "/"},
        {"feed over HTTP", "SUFeedURL", "http://vantorel.example/updates/appcast.xml"},
        {"feed in capitals", "SUFeedURL", "https://VANTOREL.example/updates/appcast.xml"},
        {"feed not a text", "SUFeedURL", 1},
        {"key of 31 bytes", "SUPublicEDKey", QByteArray(31, 'k').toBase64()},
        {"key of 33 bytes", "SUPublicEDKey", QByteArray(33, 'k').toBase64()},
        {"key with a line break", "SUPublicEDKey", kKey.left(20) + "\n" + kKey.mid(20)},
        {"key not canonical", "SUPublicEDKey", kKey.left(42) + "N="},
        {"the placeholder", "SUPublicEDKey", "UNSET-the-maker-sets-the-update-signing-key-here"},
        {"a store id", "AppStoreID", "123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each row keeps one row's change from causing the next row's refusal.
        QVariantMap info = goodInfo();
        if (c.value.isValid())
            info.insert(c.key, c.value);
        else
            info.remove(c.key);
        EXPECT_EQ(makeUpdateConfiguration(info, kAppImage, kFeed), std::nullopt);
    }
    // A store id of zeros is no store id.
    QVariantMap zeros = goodInfo();
    zeros.insert("AppStoreID", "000");
    EXPECT_TRUE(makeUpdateConfiguration(zeros, kAppImage, kFeed));
}

TEST(AppUpdateConfigurationTest, OnlyAnAppImageIsReplacedInPlace)
{
    struct Case {
        const char* location;
        AppUpdateConfiguration::Installation installation;
    };
    // The first two rows differ only in the case of the suffix, which pins a case-sensitive match.
    // The other locations still yield a configuration, one that opens the download page.
    const Case cases[] = {
        {"/home/user/Apps/Vantorel-x86_64.AppImage", AppUpdateConfiguration::Installation::replaceAppImage},
        {"/home/user/Apps/Vantorel-x86_64.APPIMAGE", AppUpdateConfiguration::Installation::openDownloadPage},
        {"/home/user/src/vantorel/build/Vantorel/vantorel", AppUpdateConfiguration::Installation::openDownloadPage},
        {"/usr/bin/vantorel", AppUpdateConfiguration::Installation::openDownloadPage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        const auto configuration = makeUpdateConfiguration(goodInfo(), c.location, kFeed);
        ASSERT_TRUE(configuration);
        EXPECT_EQ(configuration->installation, c.installation);
    }
}

TEST(AppUpdateConfigurationTest, ATestFeedIsLoopbackOnlyAndBringsItsOwnKey)
{
    UpdateFeedSigner signer;
    const QString testKey = QString::fromLatin1(signer.publicKeyBase64());
    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8123/appcast.xml", true},
        {"https://localhost/appcast.xml", true},
        {"http://[::1]:9/appcast.xml", true},
        {"http://127.0.0.2/appcast.xml", false},
        {"https://vantorel.example/appcast.xml", false},
        {"http://127.0.0.1.nip.io/appcast.xml", false},
        {"http://user@127.0.0.1/appcast.xml", false},
        {"file:///tmp/appcast.xml", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(UpdateTestFeed::make(c.url, testKey).has_value(), c.accepted);
    }

    // The placeholder key of the build is replaced by the test feed's key, for that feed only.
    QVariantMap info = goodInfo();
    // The first test shows that this key is refused without a test feed, so success below depends
    // on the key the test feed brings.
    info.insert("SUPublicEDKey", "UNSET-the-maker-sets-the-update-signing-key-here");
    const auto testFeed = UpdateTestFeed::make("http://127.0.0.1:8123/appcast.xml", testKey);
    // The production feed is still passed as the expected one and still matches the info entry;
    // the test feed takes precedence over it in the result.
    const auto configuration = makeUpdateConfiguration(info, "/usr/bin/vantorel", kFeed, testFeed);
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->feedURL, QUrl("http://127.0.0.1:8123/appcast.xml"));
    EXPECT_EQ(configuration->publicKey, testKey);
    EXPECT_TRUE(configuration->allowsLoopbackHTTP);
    // A test feed with a bad key gives nothing.
    EXPECT_FALSE(makeUpdateConfiguration(
        info, "/usr/bin/vantorel", kFeed, UpdateTestFeed::make("http://127.0.0.1:8123/appcast.xml", "short")));
}
