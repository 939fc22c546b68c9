/*
 * Checks the state that ProductUsageReporter keeps on this machine: an installation identifier,
 * one bucket of counters per UTC day and the time of the next upload. Most tests write a state
 * into the defaults, construct a reporter, which prunes or replaces what it finds, then record
 * counts and compare the stored JSON or the pending snapshots. Time comes from the fixture's
 * clock. The transport fails the test if a request is ever sent.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "platform/CancellationToken.h"
#include "platform/UserDefaults.h"
#include "usage/ProductUsageReporter.h"

namespace {

using Counter = ProductUsageReporter::Counter;

// Noon by default, which keeps tests that care only about the day well away from midnight.
QDateTime utc(int year, int month, int day, int hour = 12, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

// Seconds since 2001-01-01 00:00:00 UTC, the stored form of times.
double referenceSeconds(const QDateTime& time)
{
    // Goes through milliseconds to keep fractions of a second. Midnight UTC on 2001-01-02 gives
    // 86,400,000 / 1000 = 86,400.
    return double(utc(2001, 1, 1, 0).msecsTo(time)) / 1000.0;
}

// The counters may be given in part or left out, which lets tests store snapshots that a reporter
// would not have written itself.
QJsonObject snapshotJson(const QString& id, const QString& day, qint64 sequence, QJsonObject counters = {})
{
    return QJsonObject {{"installationID", id}, {"day", day}, {"sequence", sequence}, {"version", "1.0.0"},
        {"counters", counters}, {"schemaVersion", 1}};
}

// The acknowledged number is compared with the snapshot's sequence: 1 against sequence 2 leaves
// the bucket pending, 4 against 4 does not.
QJsonObject bucketJson(const QJsonObject& snapshot, qint64 acknowledged)
{
    return QJsonObject {{"snapshot", snapshot}, {"acknowledged", acknowledged}};
}

QCoro::Task<int> refuseRequest(ProductUsageReporter::Request, CancellationToken)
{
    ADD_FAILURE() << "a request was sent";
    throw std::runtime_error("no network in these tests");
    // Never reached, but co_return is what makes this function a coroutine, so the exception
    // travels in the task instead of leaving the call directly.
    co_return 0;
}

// Upper case on purpose: new identifiers are lower case, so a kept one can be told from a
// replacement.
const QString kStoredID = QStringLiteral("8C1A6E4B-2F0D-4E7A-9B3C-5D6E7F8A9B0C");

class ProductUsageReporterTest : public ::testing::Test {
protected:
    std::unique_ptr<ProductUsageReporter> makeReporter(const QString& version = QStringLiteral("1.0.0"))
    {
        // Scheduled, but never sent: these tests are about the local state.
        return std::make_unique<ProductUsageReporter>(
            defaults, [this] { return now; }, QUrl("https://api.example.test/v1/product-usage"), version, true,
            ProductUsageReporter::Transport(refuseRequest));
    }

    void storeState(const QJsonObject& state)
    {
        // Stored as data, not as a string; a string under this key does not count as a state.
        defaults.setData(ProductUsageReporter::kStateKey, QJsonDocument(state).toJson(QJsonDocument::Compact));
    }

    // The stored state as JSON; an empty object when nothing is stored.
    QJsonObject storedState() const
    {
        const std::optional<QByteArray> data = defaults.data(ProductUsageReporter::kStateKey);
        // Data that cannot be parsed gives an empty object too, so checks on single members then
        // fail instead of crashing.
        return data ? QJsonDocument::fromJson(*data).object() : QJsonObject();
    }

    QStringList storedDays() const
    {
        QStringList days;
        for (const QJsonValue& bucket : storedState().value("buckets").toArray())
            days.append(bucket.toObject().value("snapshot").toObject().value("day").toString());
        return days;
    }

    UserDefaults defaults {QString()};
    // The reporters read this at each call, so assigning to it moves their time.
    QDateTime now = utc(2025, 3, 14);
};

TEST_F(ProductUsageReporterTest, FirstCountOfADayCreatesAFullBucketAndTheFirstAttempt)
{
    auto reporter = makeReporter();
    const QString id = storedState().value("installationID").toString();
    EXPECT_TRUE(
        QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(id).hasMatch())
        << id.toStdString();
    // Construction alone stores a state with a new identifier. The bucket and the next attempt
    // wait for the first count.
    EXPECT_TRUE(storedState().value("buckets").toArray().isEmpty());
    EXPECT_FALSE(storedState().contains("nextAttempt"));

    reporter->record(Counter::pin);

    const QJsonObject state = storedState();
    ASSERT_EQ(state.value("buckets").toArray().size(), 1);
    const QJsonObject bucket = state.value("buckets").toArray().at(0).toObject();
    EXPECT_EQ(bucket.value("acknowledged").toInteger(), 0);
    const QJsonObject snapshot = bucket.value("snapshot").toObject();
    EXPECT_EQ(snapshot.value("installationID").toString(), id);
    EXPECT_EQ(snapshot.value("day").toString(), "2025-03-14");
    EXPECT_EQ(snapshot.value("sequence").toInteger(), 1);
    EXPECT_EQ(snapshot.value("version").toString(), "1.0.0");
    EXPECT_EQ(snapshot.value("schemaVersion").toInteger(), 1);
    const QJsonObject counters = snapshot.value("counters").toObject();
    // A new bucket holds all ten counters, the untouched ones as 0.
    EXPECT_EQ(counters.size(), 10);
    for (Counter counter : ProductUsageReporter::allCounters()) {
        const QString key = ProductUsageReporter::rawValue(counter);
        // The default of -1 tells a missing member from one that is stored as 0.
        EXPECT_EQ(counters.value(key).toInteger(-1), counter == Counter::pin ? 1 : 0) << key.toStdString();
    }
    // The first count sets the first attempt 30 seconds ahead.
    EXPECT_DOUBLE_EQ(state.value("nextAttempt").toDouble(), referenceSeconds(now) + 30);

    // A later count leaves an existing next attempt alone, past or future.
    now = now.addSecs(3600);
    // The clock is an hour on, so the attempt set for noon + 30 s is already 3,570 seconds past,
    // and the count must still not move it.
    reporter->record(Counter::pin);
    EXPECT_DOUBLE_EQ(storedState().value("nextAttempt").toDouble(), referenceSeconds(utc(2025, 3, 14)) + 30);

    const QList<ProductUsageReporter::Snapshot> pending = reporter->pendingSnapshots();
    ASSERT_EQ(pending.size(), 1);
    // Each of the two counts raised the sequence by one along with the counter.
    EXPECT_EQ(pending.at(0).sequence, 2);
    EXPECT_EQ(pending.at(0).counters.value("pin"), 2);
}

TEST_F(ProductUsageReporterTest, CounterStopsAtTenThousandWithoutRaisingTheSequence)
{
    const QString today = ProductUsageReporter::dayKey(now);
    storeState({{"installationID", kStoredID},
        {"buckets", QJsonArray {bucketJson(snapshotJson(kStoredID, today, 9'998, {{"capture", 9'998}}), 0)}}});
    auto reporter = makeReporter();
    // The first two counts take capture from 9,998 to 10,000 and the sequence with it. The third
    // is dropped and leaves both alone, so the ocr count below brings the sequence to 10,001.
    for (int i = 0; i < 3; ++i)
        reporter->record(Counter::capture);
    reporter->record(Counter::ocr);
    const QList<ProductUsageReporter::Snapshot> pending = reporter->pendingSnapshots();
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending.at(0).counters.value("capture"), 10'000);
    EXPECT_EQ(pending.at(0).counters.value("ocr"), 1);
    EXPECT_EQ(pending.at(0).sequence, 10'001);
}

TEST_F(ProductUsageReporterTest, DayKeysAreUTCDaysInEveryTimeZone)
{
    // A fixed offset of eight hours: 07:59:59 there on the 15th is 23:59:59 UTC on the 14th, and
    // 08:00:00 is UTC midnight.
    const QTimeZone utcPlus8(8 * 3600);
    struct Case {
        QDateTime time;
        const char* day;
    };
    const Case cases[] = {
        {utc(2025, 3, 14, 23, 59, 59), "2025-03-14"},
        {utc(2025, 3, 15, 0, 0, 0), "2025-03-15"},
        {QDateTime(QDate(2025, 3, 15), QTime(7, 59, 59), utcPlus8), "2025-03-14"},
        {QDateTime(QDate(2025, 3, 15), QTime(8, 0, 0), utcPlus8), "2025-03-15"},
        {utc(999, 1, 2), "0999-01-02"},
    };
    // The last case shows that the year is padded to four digits: 999 becomes 0999.
    for (const Case& c : cases)
        EXPECT_EQ(ProductUsageReporter::dayKey(c.time), c.day) << c.time.toString(Qt::ISODate).toStdString();

    now = utc(2025, 3, 14, 23, 59, 59);
    auto reporter = makeReporter();
    reporter->record(Counter::launch);
    // Only one second after the first count, but in the next UTC day, so it opens a second bucket.
    now = QDateTime(QDate(2025, 3, 15), QTime(8, 0, 0), utcPlus8);
    reporter->record(Counter::launch);
    EXPECT_EQ(storedDays(), QStringList({"2025-03-14", "2025-03-15"}));
}

TEST_F(ProductUsageReporterTest, KeepsTodayAndTheSixDaysBeforeIt)
{
    QJsonArray buckets;
    // With the clock on 14 March this stores ten days, 6 to 15 March. The reporter must keep the
    // 8th to the 14th, dropping the two oldest and the one that lies in the future.
    for (int offset = -8; offset <= 1; ++offset) {
        const QString day = ProductUsageReporter::dayKey(now.addDays(offset));
        buckets.append(bucketJson(snapshotJson(kStoredID, day, 1, {{"launch", 1}}), 0));
    }
    storeState({{"installationID", kStoredID}, {"buckets", buckets}});

    auto reporter = makeReporter();
    QStringList expected;
    for (int offset = -6; offset <= 0; ++offset)
        expected.append(ProductUsageReporter::dayKey(now.addDays(offset)));
    EXPECT_EQ(storedDays(), expected);
    // The stored identifier is kept as written, upper case included.
    EXPECT_EQ(storedState().value("installationID").toString(), kStoredID);

    // Today's bucket came from the stored state, so the count adds to its 1 and creates no further
    // day.
    reporter->record(Counter::launch);
    EXPECT_EQ(storedDays(), expected);
    EXPECT_EQ(reporter->pendingSnapshots().last().counters.value("launch"), 2);
}

TEST_F(ProductUsageReporterTest, AFarOffNextAttemptIsPulledInAtConstruction)
{
    struct Case {
        double aheadSeconds;
        double expectedAheadSeconds;
    };
    // An attempt 24 hours ahead is brought in to 900 seconds from now. One exactly six hours ahead
    // (21,600 s) is kept, and so is one already past.
    const Case cases[] = {
        {24 * 3600, 900},
        {21'600, 21'600},
        {-3600, -3600},
    };
    for (const Case& c : cases) {
        storeState({{"installationID", kStoredID}, {"buckets", QJsonArray()},
            {"nextAttempt", referenceSeconds(now) + c.aheadSeconds}});
        // Construction alone makes the correction and stores it; nothing is recorded here.
        auto reporter = makeReporter();
        EXPECT_DOUBLE_EQ(storedState().value("nextAttempt").toDouble(), referenceSeconds(now) + c.expectedAheadSeconds)
            << c.aheadSeconds;
    }
}

TEST_F(ProductUsageReporterTest, UnreadableStoredStateIsReplacedByAFreshOne)
{
    // Valid in itself, so the cases built from it are wrong in just the one thing they are named
    // for.
    const QJsonObject goodSnapshot = snapshotJson(kStoredID, "2025-03-14", 1, {{"launch", 1}});
    QJsonObject noDay = goodSnapshot;
    noDay.remove("day");
    // One unreadable part is enough to discard the whole state, identifier included. The form in
    // braces is one that QUuid itself can parse, so it has to be turned down separately.
    const struct Case {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"not JSON", "{"},
        {"an array", "[]"},
        {"identifier not a UUID",
            QJsonDocument(QJsonObject {{"installationID", "not-a-uuid"}, {"buckets", QJsonArray()}}).toJson()},
        {"identifier in braces",
            QJsonDocument(QJsonObject {{"installationID", "{" + kStoredID + "}"}, {"buckets", QJsonArray()}}).toJson()},
        {"no buckets", QJsonDocument(QJsonObject {{"installationID", kStoredID}}).toJson()},
        {"snapshot without day",
            QJsonDocument(QJsonObject {{"installationID", kStoredID}, {"buckets", QJsonArray {bucketJson(noDay, 0)}}})
                .toJson()},
        {"fractional count",
            QJsonDocument(
                QJsonObject {{"installationID", kStoredID},
                    {"buckets",
                        QJsonArray {bucketJson(snapshotJson(kStoredID, "2025-03-14", 1, {{"launch", 1.5}}), 0)}}})
                .toJson()},
        {"text acknowledged",
            QJsonDocument(
                QJsonObject {{"installationID", kStoredID},
                    {"buckets", QJsonArray {QJsonObject {{"snapshot", goodSnapshot}, {"acknowledged", "0"}}}}})
                .toJson()},
    };
    for (const Case& c : cases) {
        defaults.setData(ProductUsageReporter::kStateKey, c.data);
        auto reporter = makeReporter();
        const QJsonObject state = storedState();
        const QString id = state.value("installationID").toString();
        EXPECT_NE(id, kStoredID) << c.name;
        EXPECT_EQ(id, id.toLower()) << c.name;
        // 32 hexadecimal digits and four hyphens, without braces.
        EXPECT_EQ(id.size(), 36) << c.name;
        EXPECT_TRUE(state.value("buckets").toArray().isEmpty()) << c.name;
        EXPECT_TRUE(reporter->pendingSnapshots().isEmpty()) << c.name;
    }

    // A value that is not data is no stored state either.
    defaults.setString(ProductUsageReporter::kStateKey, "text");
    auto reporter = makeReporter();
    // The string was not data, so a value here shows that construction wrote a new state over it.
    EXPECT_TRUE(defaults.data(ProductUsageReporter::kStateKey).has_value());
}

TEST_F(ProductUsageReporterTest, StoredSnapshotsAreKeptAsWrittenAndOnlyUnacknowledgedOnesArePending)
{
    const QString yesterday = ProductUsageReporter::dayKey(now.addDays(-1));
    const QString today = ProductUsageReporter::dayKey(now);
    // Yesterday's bucket is acknowledged up to its sequence (4 of 4) and has nothing left to send.
    // Today's stands at sequence 2 with 1 acknowledged, so it is pending.
    storeState({{"installationID", kStoredID},
        {"buckets",
            QJsonArray {
                bucketJson(snapshotJson(kStoredID, yesterday, 4, {{"launch", 4}}), 4),
                // A whole number written with a fraction still reads as an integer.
                bucketJson(snapshotJson(kStoredID, today, 2, {{"launch", 2.0}}), 1),
            }}});
    auto reporter = makeReporter();
    QList<ProductUsageReporter::Snapshot> pending = reporter->pendingSnapshots();
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending.at(0).day, today);
    // A counters object that lacks members is accepted unchanged…
    EXPECT_EQ(pending.at(0).counters.keys(), QStringList({"launch"}));

    // …and a missing counter counts from 0, gaining its member.
    reporter->record(Counter::historySearch);
    pending = reporter->pendingSnapshots();
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending.at(0).counters.value("historySearch"), 1);
    EXPECT_EQ(pending.at(0).counters.value("launch"), 2);
    // Only the counted member is added; an existing bucket is not filled up to all ten counters.
    EXPECT_EQ(pending.at(0).counters.size(), 2);
    EXPECT_EQ(pending.at(0).sequence, 3);
}

TEST_F(ProductUsageReporterTest, TurnedOffNothingIsCountedOrKept)
{
    storeState({{"installationID", kStoredID}, {"buckets", QJsonArray()}});
    defaults.setBool(ProductUsageReporter::kEnabledKey, false);
    auto reporter = makeReporter();
    EXPECT_FALSE(reporter->isEnabled());
    // The switch was already off at construction, which removes the stored state, and record()
    // must not bring one back.
    EXPECT_FALSE(defaults.contains(ProductUsageReporter::kStateKey));
    reporter->record(Counter::launch);
    EXPECT_FALSE(defaults.contains(ProductUsageReporter::kStateKey));
    EXPECT_TRUE(reporter->pendingSnapshots().isEmpty());

    // Turned back on outside the program: the next count starts a new state.
    defaults.setBool(ProductUsageReporter::kEnabledKey, true);
    // The same reporter was built while statistics were off, so record() must look at the stored
    // switch again and not at a value remembered from construction.
    reporter->record(Counter::launch);
    EXPECT_EQ(reporter->pendingSnapshots().size(), 1);
    // The old identifier went with the old state, so counts from before and after the pause do not
    // share one.
    EXPECT_NE(storedState().value("installationID").toString(), kStoredID);
}

TEST_F(ProductUsageReporterTest, AnEnabledValueThatIsNoBoolCountsAsOn)
{
    // The text "false" is not a boolean, so it is treated like a missing value, and the switch is
    // on by default.
    defaults.setString(ProductUsageReporter::kEnabledKey, "false");
    auto reporter = makeReporter();
    EXPECT_TRUE(reporter->isEnabled());
    reporter->record(Counter::translate);
    EXPECT_EQ(reporter->pendingSnapshots().size(), 1);
}

TEST_F(ProductUsageReporterTest, VersionsAreThreeNumbersOrZero)
{
    struct Case {
        const char* given;
        const char* reported;
    };
    // A version must match as a whole. The case with a line break matters because in many regular
    // expressions a closing $ also matches just before a final newline.
    const Case cases[] = {
        {"2.0.1", "2.0.1"},
        {"10.20.30", "10.20.30"},
        {"2.0", "0.0.0"},
        {"1.2.3-beta", "0.0.0"},
        {"1.2.3.4", "0.0.0"},
        {"v1.2.3", "0.0.0"},
        {"1.2.3\n", "0.0.0"},
        {"", "0.0.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProductUsageReporter::normalizedVersion(c.given), c.reported) << c.given;

    // An update within a day: that day's snapshot reports the new version from its next count.
    makeReporter("1.0.0")->record(Counter::launch);
    // The first reporter is already gone, so the day's snapshot reaches this one through the
    // stored state. Opening it does not change the version; the next count does, and the earlier
    // count is kept (1 + 1 = 2).
    auto updated = makeReporter("1.1.0");
    EXPECT_EQ(updated->pendingSnapshots().at(0).version, "1.0.0");
    updated->record(Counter::launch);
    EXPECT_EQ(updated->pendingSnapshots().at(0).version, "1.1.0");
    EXPECT_EQ(updated->pendingSnapshots().at(0).counters.value("launch"), 2);
}

TEST(ProductUsageCounterTest, RawValuesRoundTripInTheirOrder)
{
    QStringList raw;
    for (Counter counter : ProductUsageReporter::allCounters()) {
        raw.append(ProductUsageReporter::rawValue(counter));
        // Converting there and back must give the same counter, so no two counters can share a raw
        // value.
        EXPECT_EQ(ProductUsageReporter::counterFromRawValue(raw.last()), counter);
    }
    // These words are also the member names in the stored counters, so a changed spelling would
    // part a counter from the counts already kept under it.
    EXPECT_EQ(raw,
        QStringList({"launch", "capture", "annotation", "pin", "ocr", "translate", "explain", "followup", "historyOpen",
            "historySearch"}));
    // Matching is exact: neither different case nor an underscored spelling is accepted.
    EXPECT_EQ(ProductUsageReporter::counterFromRawValue("Launch"), std::nullopt);
    EXPECT_EQ(ProductUsageReporter::counterFromRawValue("history_open"), std::nullopt);
}

}  // namespace
