#include <QByteArray>

#include <gtest/gtest.h>

#include "platform/BuildInfo.h"

namespace {

TEST(BuildInfoTest, TheCompiledInformationFileDescribesThisBuild)
{
    const QVariantMap& info = BuildInfo::infoDictionary();
    ASSERT_FALSE(info.isEmpty());
    EXPECT_EQ(BuildInfo::bundleIdentifier(), "dev.dorvik.vantorel");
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

    // Until the maker sets the update-signing key, its entry is a placeholder that can never
    // pass for a key: it is not base64 at all, so this build does not update itself.
    const QString key = info.value("SUPublicEDKey").toString();
    EXPECT_FALSE(key.isEmpty());
    EXPECT_FALSE(QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors));
    // No store id: the build updates itself.
    EXPECT_EQ(info.value("AppStoreID").toString(), "");
}

TEST(BuildInfoTest, ReadsTheHostedAIAddressOfTheBuild)
{
    EXPECT_EQ(BuildInfo::hostedAIBaseURL(
                  BuildInfo::parseInfoDictionary(R"({"VantorelHostedAIURL": " https://ai.example/v1 "})")),
        "https://ai.example/v1");
    // A build without the setting, or with an entry that is not text, has no hosted AI.
    EXPECT_EQ(BuildInfo::hostedAIBaseURL(BuildInfo::parseInfoDictionary(R"({"VantorelHostedAIURL": ""})")), "");
    EXPECT_EQ(BuildInfo::hostedAIBaseURL(BuildInfo::parseInfoDictionary(R"({"VantorelHostedAIURL": 1})")), "");
    EXPECT_EQ(BuildInfo::hostedAIBaseURL(QVariantMap {}), "");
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
