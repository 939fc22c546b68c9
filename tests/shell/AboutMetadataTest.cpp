/*
 * Checks how product details are read from an info dictionary and how the store, website and
 * feedback addresses are built from them. The functions under test are static and take the
 * dictionary, language and base address as arguments, so no state passes between the checks.
 * Unusable entries are never reported as errors: they give a fallback text, an empty optional or
 * an address without that part.
 */
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "shell/AboutMetadata.h"

namespace {

// The trailing slash matters for the expected addresses: a language folder such as "zh/" follows
// it directly, and English uses the base unchanged.
const QUrl kBase("https://vantorel.example/");

TEST(AboutMetadataTest, ReadsTrimmedEntriesWithFallbacks)
{
    const AboutMetadata full = AboutMetadata::fromInfoDictionary({{"CFBundleDisplayName", " Shown "},
        {"CFBundleName", "Plain"}, {"CFBundleShortVersionString", "1.2.3"}, {"CFBundleVersion", "45"}});
    EXPECT_EQ(full.name, "Shown");
    EXPECT_EQ(full.version, "1.2.3");
    EXPECT_EQ(full.build, "45");
    EXPECT_EQ(full.storeURL, std::nullopt);

    // A blank display name falls back to the name, a blank name to "App"; no version: a dash.
    EXPECT_EQ(
        AboutMetadata::fromInfoDictionary({{"CFBundleDisplayName", " \n"}, {"CFBundleName", "Plain"}}).name, "Plain");
    // The build number is the integer 7 rather than a string, and it counts as missing: the build
    // becomes a dash, not "7".
    const AboutMetadata bare = AboutMetadata::fromInfoDictionary({{"CFBundleName", "   "}, {"CFBundleVersion", 7}});
    EXPECT_EQ(bare.name, "App");
    EXPECT_EQ(bare.version, "—");
    EXPECT_EQ(bare.build, "—");
}

TEST(AboutMetadataTest, AStoreIdIsDigitsNotAllZeros)
{
    struct Case {
        QVariant id;
        std::optional<QString> expected;
    };
    // An id must be a string made of ASCII digits with at least one that isn't zero. Unlike the
    // names above it isn't trimmed, so " 123" is refused, and so is the integer 123. The
    // Arabic-Indic digits guard against a Unicode-wide digit test, which would let them through.
    const Case cases[] = {
        {QVariant("123"), QString("123")},
        {QVariant("0"), std::nullopt},
        {QVariant("000"), std::nullopt},
        {QVariant("12a"), std::nullopt},
        {QVariant(" 123"), std::nullopt},
        {QVariant(""), std::nullopt},
        {QVariant(123), std::nullopt},
        {QVariant("١٢٣"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.toString().toStdString());
        EXPECT_EQ(AboutMetadata::storeID({{"AppStoreID", c.id}}), c.expected);
    }
    EXPECT_EQ(
        AboutMetadata::fromInfoDictionary({{"AppStoreID", "123"}}).storeURL, QUrl("https://apps.apple.com/app/id123"));
}

TEST(AboutMetadataTest, WebsiteAndFeedbackAddressesFollowTheLanguage)
{
    EXPECT_EQ(AboutMetadata::websiteURL(AppLanguage::simplifiedChinese, kBase), QUrl("https://vantorel.example/zh/"));
    EXPECT_EQ(
        AboutMetadata::websiteURL(AppLanguage::traditionalChinese, kBase), QUrl("https://vantorel.example/zh-hant/"));
    EXPECT_EQ(AboutMetadata::websiteURL(AppLanguage::english, kBase), kBase);
    EXPECT_EQ(AboutMetadata::websiteURL(AppLanguage::portugueseBrazil, kBase), QUrl("https://vantorel.example/pt-br/"));

    EXPECT_EQ(
        AboutMetadata::feedbackURL(AppLanguage::simplifiedChinese, {{"CFBundleShortVersionString", "1.2.3"}}, kBase),
        QUrl("https://vantorel.example/zh/feedback/?source=app&version=1.2.3"));
    // Only simplified Chinese has its own feedback page.
    EXPECT_EQ(AboutMetadata::feedbackURL(AppLanguage::german, {}, kBase),
        QUrl("https://vantorel.example/feedback/?source=app"));

    // A version is passed on only in a strict form and is never repaired. "1.2" has too few parts,
    // "123456.1.1" has too long a first part, and the row ending in a line break guards against a
    // pattern whose "$" also matches before a final newline.
    for (const char* version : {"1.2.3-beta", "123456.1.1", "1.2", "1.2.3\n", " 1.2.3", "١.٢.٣"}) {
        SCOPED_TRACE(version);
        const QUrl url = AboutMetadata::feedbackURL(
            AppLanguage::english, {{"CFBundleShortVersionString", QString::fromUtf8(version)}}, kBase);
        // Looks for the query item itself, so even an empty "version=" would fail.
        EXPECT_FALSE(QUrlQuery(url).hasQueryItem("version"));
    }
}

}  // namespace
