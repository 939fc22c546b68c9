#include <QCryptographicHash>

#include <gtest/gtest.h>

#include "UpdateFeedSigner.h"
#include "platform/Ed25519Signature.h"
#include "platform/UpdateFeed.h"

namespace {

const QUrl kDownload("https://vantorel.example/releases/Vantorel-1.3.0-x86_64.AppImage");

class UpdateFeedTest : public ::testing::Test {
protected:
    UpdateFeedItem release(const QString& version) const
    {
        return m_signer.signedItem(UpdateFeedSigner::release(version, kDownload, "payload of " + version.toUtf8()));
    }
    std::variant<UpdateFeed, UpdateFeed::Error> parse(const QByteArray& xml) const
    {
        return UpdateFeed::parse(xml, m_signer.publicKey());
    }

    UpdateFeedSigner m_signer;
};

}  // namespace

TEST_F(UpdateFeedTest, AGoodFeedGivesItsVerifiedReleases)
{
    const QList<UpdateFeedItem> items {release("1.2.0"), release("1.10.0"), release("1.9.3")};
    const auto parsed = parse(UpdateFeedSigner::feed(items));
    ASSERT_TRUE(std::holds_alternative<UpdateFeed>(parsed));
    const UpdateFeed& feed = std::get<UpdateFeed>(parsed);
    EXPECT_EQ(feed.items(), items);
    EXPECT_EQ(feed.items().at(0).notes, "Faster captures.\nFewer surprises.");
    EXPECT_EQ(feed.newestAfter("1.2.0")->version, "1.10.0");
    EXPECT_EQ(feed.newestAfter("1.10.0"), std::nullopt);
}

TEST_F(UpdateFeedTest, AnyBadItemRefusesTheWholeFeed)
{
    UpdateFeedItem unsignedItem = UpdateFeedSigner::release("1.3.0", kDownload, "x");
    UpdateFeedSigner stranger;
    UpdateFeedItem strangersItem = stranger.signedItem(UpdateFeedSigner::release("1.3.0", kDownload, "x"));
    // A correctly signed item whose download address was changed afterwards.
    UpdateFeedItem tampered = release("1.3.0");
    tampered.downloadURL = QUrl("https://elsewhere.example/Vantorel.AppImage");
    UpdateFeedItem tamperedNotes = release("1.3.0");
    tamperedNotes.notes = "Run this command first.";
    // Only the digest differs from what was signed: a swapped download with its own hash.
    UpdateFeedItem tamperedDigest = release("1.3.0");
    tamperedDigest.sha256 = QCryptographicHash::hash("another payload", QCryptographicHash::Sha256);
    UpdateFeedItem badVersion = m_signer.signedItem(UpdateFeedSigner::release("1.3-beta", kDownload, "x"));

    struct Case {
        const char* name;
        QList<UpdateFeedItem> items;
        UpdateFeed::Error error;
    };
    const Case cases[] = {
        {"unsigned", {release("1.2.0"), unsignedItem}, UpdateFeed::Error::unsigned_},
        {"signed with another key", {strangersItem}, UpdateFeed::Error::badSignature},
        {"download address changed", {tampered}, UpdateFeed::Error::badSignature},
        {"notes changed", {tamperedNotes}, UpdateFeed::Error::badSignature},
        {"digest changed", {tamperedDigest}, UpdateFeed::Error::badSignature},
        {"not a version", {badVersion}, UpdateFeed::Error::malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse(UpdateFeedSigner::feed(c.items));
        ASSERT_TRUE(std::holds_alternative<UpdateFeed::Error>(parsed));
        EXPECT_EQ(std::get<UpdateFeed::Error>(parsed), c.error);
    }
}

TEST_F(UpdateFeedTest, MalformedAndOversizedFeedsAreRefused)
{
    const QByteArray good = UpdateFeedSigner::feed({release("1.3.0")});
    QByteArray truncated = good.left(good.size() / 2);
    QByteArray noChannel = "<rss version=\"2.0\"></rss>";
    QByteArray badHash = good;
    badHash.replace("vantorel:sha256=\"", "vantorel:sha256=\"zz");
    QByteArray entity = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY big \"aaaaaaaa\">]>"
        + good.mid(good.indexOf("<rss"));
    QByteArray oversized = good;
    oversized.insert(oversized.indexOf("</channel>"), QByteArray(UpdateFeed::kMaxFeedBytes, ' '));
    QByteArray httpFile = UpdateFeedSigner::feed(
        {m_signer.signedItem(UpdateFeedSigner::release("1.3.0", QUrl("ftp://vantorel.example/x"), "x"))});

    struct Case {
        const char* name;
        QByteArray xml;
        UpdateFeed::Error error;
    };
    const Case cases[] = {
        {"truncated", truncated, UpdateFeed::Error::malformed},
        {"not a channel", noChannel, UpdateFeed::Error::malformed},
        {"not XML", "{\"version\": \"9.9.9\"}", UpdateFeed::Error::malformed},
        {"hash not hex", badHash, UpdateFeed::Error::malformed},
        {"a document type", entity, UpdateFeed::Error::malformed},
        {"an address that is not HTTP", httpFile, UpdateFeed::Error::malformed},
        {"larger than the limit", oversized, UpdateFeed::Error::tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse(c.xml);
        ASSERT_TRUE(std::holds_alternative<UpdateFeed::Error>(parsed));
        EXPECT_EQ(std::get<UpdateFeed::Error>(parsed), c.error);
    }
    // An empty channel is a good feed with nothing new.
    const auto empty = parse(UpdateFeedSigner::feed({}));
    ASSERT_TRUE(std::holds_alternative<UpdateFeed>(empty));
    EXPECT_TRUE(std::get<UpdateFeed>(empty).items().isEmpty());
}

TEST(UpdateFeedVersionTest, ComparesDottedNumbers)
{
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"1.10.0", "1.9.3", true},
        {"1.2.0", "1.2", false},
        {"1.2.0.1", "1.2", true},
        {"2", "1.99.99", true},
        {"1.2.3", "1.2.3", false},
        {"1.2.3-beta", "1.0.0", false},
        {"", "1.0.0", false},
        {"1.0.1", "not a version", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.candidate) + " vs " + c.current);
        EXPECT_EQ(UpdateFeed::isNewer(c.candidate, c.current), c.newer);
    }
}

TEST(Ed25519SignatureTest, WrongSizesNeverVerify)
{
    UpdateFeedSigner signer;
    const QByteArray signature = signer.sign("message");
    EXPECT_TRUE(Ed25519Signature::verify("message", signature, signer.publicKey()));
    EXPECT_FALSE(Ed25519Signature::verify("messagE", signature, signer.publicKey()));
    EXPECT_FALSE(Ed25519Signature::verify("message", signature.left(63), signer.publicKey()));
    EXPECT_FALSE(Ed25519Signature::verify("message", signature, signer.publicKey().left(31)));
}
