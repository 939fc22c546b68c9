#include <QByteArray>

#include <gtest/gtest.h>

#include "platform/BuildInfo.h"

namespace {

TEST(BuildInfoTest, TheCompiledInformationFileDescribesThisBuild)
{
    const QVariantMap& info = BuildInfo::infoDictionary();
    ASSERT_FALSE(info.isEmpty());
    EXPECT_EQ(BuildInfo::bundleIdentifier(), "com.vantorel.app");
    EXPECT_EQ(appVersion(), QStringLiteral(VANTOREL_VERSION));
    EXPECT_EQ(appDisplayName(), "Vantorel");
    EXPECT_FALSE(info.value("CFBundleVersion").toString().isEmpty());
    EXPECT_EQ(info.value("CFBundlePackageType").toString(), "APPL");

    // The update feed lies under the website base, which is HTTPS and ends in "/".
    const QUrl website = BuildInfo::websiteURL();
    EXPECT_EQ(website.scheme(), "https");
    EXPECT_TRUE(website.path().endsWith('/'));
    EXPECT_EQ(info.value("SUFeedURL").toString(), website.toString() + "updates/appcast.xml");
    EXPECT_EQ(BuildInfo::serviceBaseURL().path(), "/v1");

    // The update-signing key is canonical base64 of 32 bytes.
    const QString key = info.value("SUPublicEDKey").toString();
    const auto decoded = QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded.decoded.size(), 32);
    EXPECT_EQ(decoded.decoded.toBase64(), key.toLatin1());
    // No store id: the build updates itself.
    EXPECT_EQ(info.value("AppStoreID").toString(), "");
}

TEST(BuildInfoTest, VersionAndNameFallBackWhenEntriesAreMissingOrNotText)
{
    struct Case {
        const char* json;
        const char* version;
        const char* name;
    };
    const QString processName = BuildInfo::appDisplayName(QVariantMap());
    const Case cases[] = {
        {R"({"CFBundleShortVersionString": "2.1.0", "CFBundleDisplayName": "Shown", "CFBundleName": "Plain"})", "2.1.0",
            "Shown"},
        {R"({"CFBundleShortVersionString": 2, "CFBundleName": "Plain"})", "0.0.0", "Plain"},
        {R"({"CFBundleDisplayName": 1, "CFBundleName": "Plain"})", "0.0.0", "Plain"},
        {R"({"CFBundleDisplayName": ""})", "0.0.0", ""},
        {R"([1, 2])", "0.0.0", nullptr},
        {"not json", "0.0.0", nullptr},
    };
    for (const Case& c : cases) {
        const QVariantMap info = BuildInfo::parseInfoDictionary(c.json);
        EXPECT_EQ(BuildInfo::appVersion(info), c.version) << c.json;
        EXPECT_EQ(BuildInfo::appDisplayName(info), c.name ? QString(c.name) : processName) << c.json;
    }
    EXPECT_EQ(processName, "platform_base_tests");
}

}  // namespace
