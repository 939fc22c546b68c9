/*
 * Checks how the store remembers that a model refused images. The record is a dictionary in the
 * user defaults that maps a hash of endpoint and model name to the time of the refusal in seconds,
 * and it counts for just under seven days. The fixture owns the clock the store reads, so tests
 * move time by changing one member or by writing records of a chosen age.
 */
#include <QCryptographicHash>
#include <QDateTime>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include "ai/AIConfiguration.h"
#include "ai/AIImageCapabilityStore.h"
#include "platform/UserDefaults.h"

namespace {

constexpr qint64 kDaySeconds = 86400;
const QString kKey = QStringLiteral("ai.unsupportedImageModels.v1");

class AIImageCapabilityStoreTest : public ::testing::Test {
protected:
    // The store calls this function for the time, so a later change to now takes effect without
    // building a new store.
    AIImageCapabilityStoreTest()
        : defaults(directory.filePath(QStringLiteral("defaults.json")))
        , store(defaults, [this] { return now; })
    { }

    static AIConfiguration model(const QString& baseURL = QStringLiteral("https://llm.example/v1"),
        const QString& name = QStringLiteral("vision-less"), AIProvider provider = AIProvider::custom)
    {
        AIConfiguration configuration = AIConfiguration::defaultProfile(provider);
        configuration.baseURL = baseURL;
        configuration.model = name;
        configuration.language = QStringLiteral("English");
        return configuration;
    }

    // Seconds with a fraction, the same form in which the store writes its records, so the two can
    // be compared directly.
    double nowSeconds() const { return static_cast<double>(now.toMSecsSinceEpoch()) / 1000.0; }
    QVariantMap records() const { return defaults.dictionary(kKey).value_or(QVariantMap()); }

    QTemporaryDir directory;
    UserDefaults defaults;
    QDateTime now = QDateTime::fromSecsSinceEpoch(1750000000, Qt::UTC);
    AIImageCapabilityStore store;
};

}  // namespace

// The answer for the built-in model does not come from a record, so nothing is written for it.
TEST_F(AIImageCapabilityStoreTest, TheOnDeviceModelNeverTakesImages)
{
    AIConfiguration builtIn = AIConfiguration::defaultProfile(AIProvider::builtIn);
    EXPECT_TRUE(store.isImageUnsupported(builtIn));
    EXPECT_FALSE(defaults.contains(kKey));
}

TEST_F(AIImageCapabilityStoreTest, ARefusalLastsJustUnderSevenDays)
{
    const QString key = *AIImageCapabilityStore::modelKey(model());
    struct Case {
        const char* name;
        QVariant stored;
        bool unsupported;
    };
    const double t = nowSeconds();
    // Seven days are 604,800 seconds. Six days and 23 hours are 601,200 and still count; exactly
    // 604,800 no longer do. A time even one second ahead of the clock is ignored, since it would
    // otherwise hold for longer than seven days.
    const Case cases[] = {
        {"just now", t, true},
        {"six days and 23 hours ago", t - (6 * kDaySeconds + 23 * 3600), true},
        {"as a whole number of seconds", QVariant(static_cast<qint64>(t) - 3 * kDaySeconds), true},
        {"exactly seven days ago", t - 7 * kDaySeconds, false},
        {"eight days ago", t - 8 * kDaySeconds, false},
        {"one second in the future", t + 1, false},
        {"not a number", QStringLiteral("yesterday"), false},
        {"a flag", true, false},
    };
    for (const Case& c : cases) {
        defaults.setObject(kKey, QVariantMap {{key, c.stored}});
        EXPECT_EQ(store.isImageUnsupported(model()), c.unsupported) << c.name;
    }
    defaults.setObject(kKey, QVariantMap {{QStringLiteral("another model"), t}});
    EXPECT_FALSE(store.isImageUnsupported(model()));
    // A value of the wrong type under the key is treated as having no records.
    defaults.setString(kKey, QStringLiteral("not a dictionary"));
    EXPECT_FALSE(store.isImageUnsupported(model()));
}

TEST_F(AIImageCapabilityStoreTest, RecordingDropsEntriesThatAreNoLongerValid)
{
    const double t = nowSeconds();
    const QString key = *AIImageCapabilityStore::modelKey(model());
    // Of these five entries only "recent" and the model's own survive the next record. The one
    // exactly seven days old, the one 60 seconds ahead and the text are dropped, and the model's
    // own time moves from two days ago to now.
    defaults.setObject(kKey,
        QVariantMap {
            {QStringLiteral("recent"), t - kDaySeconds},
            {QStringLiteral("expired"), t - 7 * kDaySeconds},
            {QStringLiteral("future"), t + 60},
            {QStringLiteral("text"), QStringLiteral("x")},
            {key, t - 2 * kDaySeconds},
        });
    store.markImageUnsupported(model());
    const QVariantMap kept = records();
    EXPECT_EQ(kept.size(), 2);
    EXPECT_EQ(kept.value(QStringLiteral("recent")).toDouble(), t - kDaySeconds);
    EXPECT_EQ(kept.value(key).toDouble(), t);

    // A second record later keeps one entry for the model, with the later time.
    now = now.addSecs(3600);
    store.markImageUnsupported(model());
    EXPECT_EQ(records().size(), 2);
    EXPECT_EQ(records().value(key).toDouble(), t + 3600);

    // The record is kept in the defaults file and outlives the store.
    UserDefaults reread(defaults.filePath());
    // This clock stands five days after the second record, still within the seven. The new store
    // has just the file to go by.
    AIImageCapabilityStore relaunched(reread, [this] { return now.addSecs(5 * kDaySeconds); });
    EXPECT_TRUE(relaunched.isImageUnsupported(model()));
}

TEST_F(AIImageCapabilityStoreTest, TheKeyNamesTheEndpointAndTheTrimmedModel)
{
    // The base URL is completed to the full endpoint, then joined to the model name by a line
    // break. SHA-256 gives 32 bytes, hence 64 hex digits.
    const QByteArray material = "https://llm.example/v1/chat/completions\nvision-less";
    const QString expected = QString::fromLatin1(
        QCryptographicHash::hash(material, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(AIImageCapabilityStore::modelKey(model()), expected);
    EXPECT_EQ(expected.size(), 64);

    // The same endpoint and model, however written and whichever provider.
    const AIConfiguration sameModel[] = {
        model(QStringLiteral("https://llm.example/v1/"), QStringLiteral(" vision-less\n")),
        model(QStringLiteral("https://llm.example/v1/chat/completions"), QStringLiteral("vision-less")),
        model(QStringLiteral(" https://llm.example/v1 "), QStringLiteral("\tvision-less"), AIProvider::ollama),
    };
    for (const AIConfiguration& configuration : sameModel)
        EXPECT_EQ(AIImageCapabilityStore::modelKey(configuration), expected) << configuration.baseURL.toStdString();

    EXPECT_NE(AIImageCapabilityStore::modelKey(model(QStringLiteral("https://llm.example/v2"))), expected);
    EXPECT_NE(
        AIImageCapabilityStore::modelKey(model(QStringLiteral("https://llm.example/v1"), QStringLiteral("other"))),
        expected);
}

TEST_F(AIImageCapabilityStoreTest, AConfigurationWithoutEndpointIsNeverRecorded)
{
    // Plain http to this host is refused just like text that is no URL. Without a key there is
    // nowhere to file a refusal, so marking one writes nothing and the model still counts as
    // taking images.
    for (const QString& baseURL : {QStringLiteral("not a url"), QStringLiteral("http://llm.example/v1"), QString()}) {
        const AIConfiguration broken = model(baseURL);
        EXPECT_EQ(AIImageCapabilityStore::modelKey(broken), std::nullopt) << baseURL.toStdString();
        store.markImageUnsupported(broken);
        EXPECT_FALSE(store.isImageUnsupported(broken));
    }
    EXPECT_FALSE(defaults.contains(kKey));
}
