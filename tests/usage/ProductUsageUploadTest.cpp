/*
 * Runs a usage reporter against a loopback HTTP stub and checks what it posts, what it keeps in
 * the stored defaults and how long it asks to wait. A test prepares the stored state and the
 * stub's answers, builds a reporter, records counts or switches it off, then turns the event loop
 * until the stub or the stored state shows the expected result. Time is simulated: the reporter
 * reads the fixture's clock, and its waits go through a sleeper that notes them and moves that
 * clock. Stored state, the stub and the wait lists are shared between the cases of a looped test,
 * so each case resets what it depends on.
 */
#include <cmath>
#include <functional>
#include <limits>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "UsageStubServer.h"
#include "platform/CancellationToken.h"
#include "platform/EventLoopDrain.h"
#include "platform/UserDefaults.h"
#include "usage/PendingUsageDeletion.h"
#include "usage/ProductUsageReporter.h"
#include "usage/UsageTransport.h"

namespace {

using Counter = ProductUsageReporter::Counter;
using Answer = UsageStubServer::Answer;

// Real milliseconds, unrelated to the simulated clock.
constexpr int kWaitMs = 10'000;

QDateTime utc(int year, int month, int day, int hour = 12)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), QTimeZone::utc());
}

// Gives the scale on which the stored "nextAttempt" is compared: seconds since the start of 2001
// in UTC. Midnight on 2 January 2001 gives 86400; milliseconds survive as a fraction.
double referenceSeconds(const QDateTime& time)
{
    return double(utc(2001, 1, 1, 0).msecsTo(time)) / 1000.0;
}

// Builds a snapshot as it lies in a stored bucket. The capture count equals the sequence, as if
// each step of the sequence had been one recorded capture.
QJsonObject snapshotJson(const QString& id, const QString& day, qint64 sequence)
{
    QJsonObject counters;
    for (Counter counter : ProductUsageReporter::allCounters())
        counters.insert(ProductUsageReporter::rawValue(counter), 0);
    // Comes after the loop because insert replaces the value of a key that is already there.
    counters.insert("capture", sequence);
    return QJsonObject {{"installationID", id}, {"day", day}, {"sequence", sequence}, {"version", "1.2.3"},
        {"counters", counters}, {"schemaVersion", 1}};
}

// Upper case on purpose: only then can a test tell an identifier that was sent in lower case from
// one passed on unchanged.
const QString kStoredID = QStringLiteral("8C1A6E4B-2F0D-4E7A-9B3C-5D6E7F8A9B0C");

// A reporter against the loopback stub, with a clock and a sleeper of the test's own: each
// wait yields to the event loop for a moment, then moves the clock on by the time asked
// for. Completed waits are recorded, so the schedule can be read without real minutes.
class ProductUsageUploadTest : public ::testing::Test {
protected:
    // The stub has to listen before a test reads its URL. A fatal failure here makes gtest skip
    // the test body.
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    // The callbacks capture the fixture, so a reporter must not outlive it; the tests hold theirs
    // in local variables. Clock, stored defaults and wait lists are thereby common to test and
    // reporter.
    std::unique_ptr<ProductUsageReporter> makeReporter(bool automaticScheduling = true)
    {
        // The nullopt stands where a test may pass a transport of its own, as the cancellation
        // test does.
        return std::make_unique<ProductUsageReporter>(
            defaults, [this] { return now; }, server.url(), QStringLiteral("1.2.3"), automaticScheduling, std::nullopt,
            ProductUsageReporter::Sleeper(
                [this](double seconds, CancellationToken token) { return fakeSleep(this, seconds, token); }));
    }

    // The fixture is a parameter because a coroutine keeps its parameters in its own frame, while
    // the captures of a coroutine lambda die with the lambda object. A wait that is held or
    // cancelled shows up in `asked` but not in `sleeps`.
    static QCoro::Task<> fakeSleep(ProductUsageUploadTest* test, double seconds, CancellationToken token)
    {
        test->asked.append(seconds);
        co_await sleepFor(0.002, token);
        // Checked again every 5 ms, so raising the limit releases a held wait. With a limit of 1,
        // the first wait finds 0 completed and passes; the second finds 1 and stays here.
        while (test->sleeps.size() >= test->sleepLimit)
            co_await sleepFor(0.005, token);
        // Nothing suspends between here and the clock's move, so a condition polled from the event
        // loop sees both changes or neither.
        test->sleeps.append(seconds);
        test->advanceClock(seconds);
    }

    void advanceClock(double seconds)
    {
        if (onSleepEnded) {
            // The exchange empties the member before the call, so the hook runs once and could
            // install a successor. It takes the place of the normal move, hence the return.
            std::exchange(onSleepEnded, nullptr)(seconds);
            return;
        }
        // Rounds to the clock's whole milliseconds, where plain conversion would cut a value such
        // as 29999.9999 down by one.
        now = now.addMSecs(std::llround(seconds * 1000));
    }

    // Keeps processing events while it polls, which lets the stub and the reporter's coroutines
    // proceed on this thread. It returns false on timeout, so callers must assert the result.
    bool waitFor(const std::function<bool()>& condition, int timeoutMs = kWaitMs)
    {
        return QTest::qWaitFor(condition, timeoutMs);
    }

    // Tests call this before makeReporter, so that the reporter starts from the given buckets.
    void storeState(const QJsonObject& state)
    {
        defaults.setData(ProductUsageReporter::kStateKey, QJsonDocument(state).toJson(QJsonDocument::Compact));
    }

    // A missing or unreadable entry gives an empty object, so lookups on it yield zeros and empty
    // strings instead of failing.
    QJsonObject storedState() const
    {
        const std::optional<QByteArray> data = defaults.data(ProductUsageReporter::kStateKey);
        return data ? QJsonDocument::fromJson(*data).object() : QJsonObject();
    }

    // Day → acknowledged sequence, from the stored state.
    QMap<QString, qint64> storedAcknowledgements() const
    {
        // A day without a bucket is absent, and value() then returns 0, the same as for a bucket
        // with nothing acknowledged.
        QMap<QString, qint64> acknowledged;
        for (const QJsonValue& bucket : storedState().value("buckets").toArray()) {
            const QJsonObject object = bucket.toObject();
            acknowledged.insert(
                object.value("snapshot").toObject().value("day").toString(), object.value("acknowledged").toInteger());
        }
        return acknowledged;
    }

    // Repeats are kept, so a day sent again after a failure is listed twice.
    QStringList postedDays() const
    {
        QStringList days;
        for (const UsageStubServer::Request& request : server.requests("POST"))
            days.append(request.json().value("day").toString());
        return days;
    }

    UserDefaults defaults {QString()};
    // Starts at noon and does not follow real time. Short schedules therefore stay within 14
    // March: 30 + 1800 + 3600 + 900 seconds end at 13:45:30.
    QDateTime now = utc(2025, 3, 14);
    UsageStubServer server;
    // Waits asked for, and waits completed.
    QList<double> asked;
    QList<double> sleeps;
    // Waits beyond this many are held until it is raised (or they are cancelled).
    qsizetype sleepLimit = std::numeric_limits<qsizetype>::max();
    // Replaces the clock's next move once (for a clock that is set while the program waits).
    std::function<void(double)> onSleepEnded;
};

// The two stored days differ in what is outstanding: 12 March has 3 of 3 acknowledged and must not
// be sent, 13 March has 1 of 2 and must be. The recorded pin adds 14 March as a third day.
TEST_F(ProductUsageUploadTest, UploadsOnlyChangedDaysAnonymouslyWithLowerCaseIdentifiers)
{
    storeState(QJsonObject {{"installationID", kStoredID},
        {"buckets",
            QJsonArray {
                QJsonObject {{"snapshot", snapshotJson(kStoredID, "2025-03-12", 3)}, {"acknowledged", 3}},
                QJsonObject {{"snapshot", snapshotJson(kStoredID, "2025-03-13", 2)}, {"acknowledged", 1}},
            }}});
    auto reporter = makeReporter();
    reporter->record(Counter::pin);

    ASSERT_TRUE(
        waitFor([&] { return storedAcknowledgements().value("2025-03-14") == 1; }, TestSupport::kPatientWaitMs));
    // A single wait for two posted days shows that one pass carries all outstanding days, oldest
    // first.
    EXPECT_EQ(sleeps, QList<double>({30}));
    EXPECT_EQ(postedDays(), QStringList({"2025-03-13", "2025-03-14"}));
    for (const UsageStubServer::Request& request : server.requests("POST")) {
        EXPECT_EQ(request.target, "/v1/product-usage");
        EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
        EXPECT_FALSE(request.header("Authorization").has_value());
        EXPECT_EQ(request.json().value("installationID").toString(), kStoredID.toLower());
        EXPECT_EQ(request.json().value("schemaVersion").toInteger(), 1);
    }
    const QJsonObject today = server.requests("POST").last().json();
    EXPECT_EQ(today.value("sequence").toInteger(), 1);
    EXPECT_EQ(today.value("counters").toObject().value("pin").toInteger(), 1);
    // Counters still at zero are sent as well: one was recorded, ten are present.
    EXPECT_EQ(today.value("counters").toObject().size(), 10);
    EXPECT_EQ(
        storedAcknowledgements(), (QMap<QString, qint64> {{"2025-03-12", 3}, {"2025-03-13", 2}, {"2025-03-14", 1}}));
    // The stored identifier keeps its spelling; only what is sent is lower case.
    EXPECT_EQ(storedState().value("installationID").toString(), kStoredID);

    // A later count waits for the regular spacing and sends that day alone.
    reporter->record(Counter::ocr);
    ASSERT_TRUE(waitFor([&] { return server.requests("POST").size() == 3; }, TestSupport::kPatientWaitMs));
    // The first pass set the next attempt 900 seconds ahead, and the clock has not moved since, so
    // the new count waits the full spacing.
    EXPECT_EQ(sleeps, QList<double>({30, 900}));
    EXPECT_EQ(server.requests("POST").last().json().value("day").toString(), "2025-03-14");
    EXPECT_EQ(server.requests("POST").last().json().value("sequence").toInteger(), 2);
}

TEST_F(ProductUsageUploadTest, UploadsCarryOnlyASessionTokenAskedForEachRequest)
{
    struct Case {
        const char* name;
        std::optional<QString> token;
        std::optional<QByteArray> header;
    };
    // An empty header means that none may be sent at all, yet the upload itself still goes out. A
    // line break inside the value would end the header and begin another, so such a token is left
    // out whole despite its matching prefix.
    const Case cases[] = {
        {"session token", u"vst_abcdefghijklmnopqrst"_qs, QByteArray("Bearer vst_abcdefghijklmnopqrst")},
        {"no prefix", u"sk-abcdefghijklmnopqrstu"_qs, std::nullopt},
        {"signed out", std::nullopt, std::nullopt},
        {"line break", u"vst_abc\r\nX-Injected: 1"_qs, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the next reporter would inherit the previous case's counts and next
        // attempt. The stub keeps its requests over all cases, which is why they are counted from
        // `before`.
        defaults.remove(ProductUsageReporter::kStateKey);
        const qsizetype before = server.requests("POST").size();
        auto reporter = makeReporter();
        reporter->sessionTokenPrefix = u"vst"_qs;
        // Hides the fixture's list of the same name; here it counts how often the token is
        // fetched.
        int asked = 0;
        reporter->cachedMembershipToken = [&asked, &c] {
            ++asked;
            return c.token;
        };
        reporter->record(Counter::capture);
        ASSERT_TRUE(waitFor([&] { return server.requests("POST").size() == before + 1; }, TestSupport::kPatientWaitMs));
        EXPECT_EQ(server.requests("POST").last().header("Authorization"), c.header);
        EXPECT_EQ(asked, 1);
    }
}

// After the initial 30 seconds the wait doubles with each failed pass: 1800, 3600, 7200, 14400.
// The next doubling would be 28800 and is cut to 21600, where it stays.
TEST_F(ProductUsageUploadTest, FailedPassesBackOffUpToSixHours)
{
    struct Case {
        const char* name;
        Answer answer;
        bool offline;
    };
    const Case cases[] = {
        {"503", Answer {503}, false},
        {"500", Answer {500}, false},
        {"429", Answer {429}, false},
        {"no connection", Answer {200}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server.setOffline(c.offline));
        defaults.remove(ProductUsageReporter::kStateKey);
        sleeps.clear();
        // Holds the ninth wait, so the schedule stops at the eight values compared below.
        sleepLimit = 8;
        const qsizetype before = server.requests().size();
        server.setDefaultAnswer(c.answer);
        auto reporter = makeReporter();
        reporter->record(Counter::capture);
        ASSERT_TRUE(waitFor([&] { return sleeps.size() >= 8; }, TestSupport::kPatientWaitMs));
        EXPECT_EQ(sleeps.mid(0, 8), QList<double>({30, 1800, 3600, 7200, 14400, 21600, 21600, 21600}));
        EXPECT_EQ(storedAcknowledgements().value(ProductUsageReporter::dayKey(now)), 0);
        // One request per pass reached the service, or none while it was unreachable.
        const qsizetype requests = server.requests().size() - before;
        // The condition above is met as soon as the eighth wait ends, when that wait's own request
        // may not have arrived yet. Only the seven passes before it are certain to have been seen.
        EXPECT_TRUE(c.offline ? requests == 0 : requests >= 7) << requests;
    }
}

// The queued answers are used up first, then the default applies: the passes after 30 and 1800
// seconds fail, the one after 3600 succeeds.
TEST_F(ProductUsageUploadTest, TheFirstSuccessBringsTheSpacingBackToFifteenMinutes)
{
    server.enqueue(Answer {503});
    server.enqueue(Answer {500});
    server.setDefaultAnswer(Answer {204});
    auto reporter = makeReporter();
    reporter->record(Counter::capture);
    ASSERT_TRUE(waitFor([&] { return storedAcknowledgements().value(ProductUsageReporter::dayKey(now)) == 1; },
        TestSupport::kPatientWaitMs));
    // With nothing left to send no wait is running, so the clock still stands at the moment of the
    // success.
    EXPECT_DOUBLE_EQ(storedState().value("nextAttempt").toDouble(), referenceSeconds(now) + 900);

    reporter->record(Counter::capture);
    ASSERT_TRUE(waitFor([&] { return storedAcknowledgements().value(ProductUsageReporter::dayKey(now)) == 2; },
        TestSupport::kPatientWaitMs));
    // The last wait is 900 and not 7200: the success has cleared the failures counted before it.
    EXPECT_EQ(sleeps, QList<double>({30, 1800, 3600, 900}));
}

// Besides the 2xx range, 400 and 410 count as acknowledged, so those snapshots are not sent again.
// The other codes listed leave the day outstanding and start the back-off.
TEST_F(ProductUsageUploadTest, StatusCodesDecideWhetherASnapshotIsAcknowledged)
{
    struct Case {
        int status;
        bool acknowledged;
    };
    const Case cases[] = {{200, true}, {299, true}, {400, true}, {410, true}, {301, false}, {404, false}, {401, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        defaults.remove(ProductUsageReporter::kStateKey);
        sleeps.clear();
        asked.clear();
        // Lets the 30 second wait through and holds a retry, so the clock stands still while the
        // next attempt is compared with it.
        sleepLimit = 1;
        const qsizetype before = server.requests().size();
        // A redirect that would be followed shows as a second request.
        server.setDefaultAnswer(Answer {c.status, 0, {{"Location", server.url("/elsewhere").toEncoded()}}});
        auto reporter = makeReporter();
        reporter->record(Counter::capture);
        // The pass has ended once the next attempt lies a whole spacing ahead (900 s after an
        // acknowledgement, 1800 s after a failure); the 30 s wait before it does not count.
        ASSERT_TRUE(
            waitFor([&] { return storedState().value("nextAttempt").toDouble() >= referenceSeconds(now) + 900; },
                TestSupport::kPatientWaitMs));
        // Real time for an unwanted second request to arrive, be it a followed redirect or a
        // repeated upload.
        QTest::qWait(50);
        EXPECT_EQ(server.requests().size(), before + 1);
        EXPECT_EQ(storedAcknowledgements().value(ProductUsageReporter::dayKey(now)), c.acknowledged ? 1 : 0);
        EXPECT_DOUBLE_EQ(
            storedState().value("nextAttempt").toDouble(), referenceSeconds(now) + (c.acknowledged ? 900 : 1800));
        // An acknowledged day is not sent again; a failed one waits for its back-off.
        EXPECT_EQ(asked, c.acknowledged ? QList<double>({30}) : QList<double>({30, 1800}));
    }
}

// Two days are outstanding. The first is answered with 200 and the second with 500, so the pass
// after the back-off must send only the second: 13, 14, then 14 again.
TEST_F(ProductUsageUploadTest, AFailureKeepsTheDaysAcknowledgedBeforeItInThePass)
{
    storeState(QJsonObject {{"installationID", kStoredID},
        {"buckets",
            QJsonArray {QJsonObject {{"snapshot", snapshotJson(kStoredID, "2025-03-13", 2)}, {"acknowledged", 0}}}}});
    server.enqueue(Answer {200});
    server.enqueue(Answer {500});
    server.setDefaultAnswer(Answer {200});
    auto reporter = makeReporter();
    reporter->record(Counter::capture);
    ASSERT_TRUE(
        waitFor([&] { return storedAcknowledgements().value("2025-03-14") == 1; }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(postedDays(), QStringList({"2025-03-13", "2025-03-14", "2025-03-14"}));
    EXPECT_EQ(sleeps, QList<double>({30, 1800}));
    EXPECT_EQ(storedAcknowledgements().value("2025-03-13"), 2);
}

// Counted at 12:00:00, the upload is due at 12:00:30. The first wait ends with the clock at
// 11:00:00, which leaves 3630 seconds; the second wait ends exactly at the due time, and only then
// may the request go out.
TEST_F(ProductUsageUploadTest, WakingBeforeTheAttemptIsDueWaitsAgain)
{
    auto reporter = makeReporter();
    // The wall clock is put back an hour while the program waits its 30 seconds.
    onSleepEnded = [this](double) { now = now.addSecs(-3600); };
    const QDateTime counted = now;
    reporter->record(Counter::capture);
    ASSERT_TRUE(waitFor([&] { return server.requests("POST").size() == 1; }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(sleeps, QList<double>({30, 3630}));
    EXPECT_EQ(now, counted.addSecs(30));
}

// Sends through the real transport and notes when the request ended by cancellation.
QCoro::Task<int> sendNotingCancellation(ProductUsageReporter::Request request, CancellationToken token, bool* cancelled)
{
    try {
        // Awaited inside the try block, because handing the task on without awaiting it would let
        // the exception pass this handler by.
        co_return co_await UsageTransport::send(std::move(request), std::move(token));
    } catch (const TaskCancelled&) {
        *cancelled = true;
        // Thrown on so that the reporter still sees a cancellation and not a result. The flag
        // belongs to the caller and must outlive this coroutine.
        throw;
    }
}

TEST_F(ProductUsageUploadTest, ARequestInFlightEndsWithItsReporter)
{
    // The service takes a minute to answer, longer than the reporter lives.
    server.enqueue(Answer {200, 60'000});
    bool cancelled = false;
    // Built by hand because makeReporter leaves no room for a transport. The flag is declared
    // first and so outlives the reporter.
    auto reporter = std::make_unique<ProductUsageReporter>(
        defaults, [this] { return now; }, server.url(), QStringLiteral("1.2.3"), true,
        ProductUsageReporter::Transport([&cancelled](ProductUsageReporter::Request request, CancellationToken token) {
            return sendNotingCancellation(std::move(request), std::move(token), &cancelled);
        }),
        ProductUsageReporter::Sleeper(
            [this](double seconds, CancellationToken token) { return fakeSleep(this, seconds, token); }));
    reporter->record(Counter::capture);
    ASSERT_TRUE(waitFor([&] { return server.requests("POST").size() == 1; }, TestSupport::kPatientWaitMs));
    // As when the program quits mid-upload: the reporter goes, the event loop turns once more,
    // and nothing of the request (nor the network thread behind it) may be left after that.
    reporter.reset();
    // The cancelled coroutine needs the event loop to run its handler, so the flag is read only
    // after this.
    letCancelledWorkEnd();
    EXPECT_TRUE(cancelled);
}

TEST_F(ProductUsageUploadTest, WithoutAutomaticSchedulingCountsStayLocal)
{
    auto reporter = makeReporter(false);
    reporter->record(Counter::capture);
    // A simulated wait takes only a few real milliseconds, so 100 is ample for an unwanted
    // schedule to show itself.
    QTest::qWait(100);
    EXPECT_TRUE(sleeps.isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(reporter->pendingSnapshots().size(), 1);
}

// Two days are outstanding when the first upload arrives, and the answer is held back 200 ms.
// Switching off in that gap must drop the second day, erase the state and leave a single deletion.
TEST_F(ProductUsageUploadTest, TurningOffDuringAnUploadErasesEverythingAndAsksForDeletionOnce)
{
    storeState(QJsonObject {{"installationID", kStoredID},
        {"buckets",
            QJsonArray {QJsonObject {{"snapshot", snapshotJson(kStoredID, "2025-03-13", 2)}, {"acknowledged", 0}}}}});
    server.enqueue(Answer {200, 200});
    auto reporter = makeReporter();
    int changes = 0;
    reporter->onChange = [&] { ++changes; };
    // The signal arrives while the answer is still pending. Using the reporter as context ends the
    // connection with it.
    QObject::connect(
        &server, &UsageStubServer::requestReceived, reporter.get(), [&](const UsageStubServer::Request& request) {
            if (request.method == "POST")
                reporter->setEnabled(false);
        });
    reporter->record(Counter::capture);
    ASSERT_TRUE(waitFor([&] { return server.requests("DELETE").size() == 1; }, TestSupport::kPatientWaitMs));
    // Outlasts the delayed answer, so a late acknowledgement that wrote state back or sent the
    // next day would be caught below.
    QTest::qWait(400);

    EXPECT_EQ(server.requests("POST").size(), 1);
    ASSERT_EQ(server.requests("DELETE").size(), 1);
    const UsageStubServer::Request deletion = server.requests("DELETE").first();
    // Compares the whole object, so a further field in the deletion would fail the test.
    EXPECT_EQ(deletion.json(), (QJsonObject {{"installationID", kStoredID.toLower()}, {"schemaVersion", 1}}));
    EXPECT_FALSE(deletion.header("Authorization").has_value());
    EXPECT_EQ(deletion.target, "/v1/product-usage");
    EXPECT_FALSE(defaults.data(ProductUsageReporter::kStateKey).has_value());
    EXPECT_FALSE(defaults.data(PendingUsageDeletion::kKey).has_value());
    // An explicit false has to be stored; a missing entry would compare as nullopt.
    EXPECT_EQ(defaults.boolValue(ProductUsageReporter::kEnabledKey), std::optional<bool>(false));
    EXPECT_FALSE(reporter->isEnabled());
    EXPECT_TRUE(reporter->pendingSnapshots().isEmpty());
    EXPECT_EQ(changes, 1);
    // Counting while off keeps nothing.
    reporter->record(Counter::capture);
    EXPECT_FALSE(defaults.data(ProductUsageReporter::kStateKey).has_value());
}

TEST_F(ProductUsageUploadTest, ADeletionMadeOfflineIsRetriedWithBackOffUntilConfirmed)
{
    // Never counted: construction has made an identifier, which the deletion names.
    auto reporter = makeReporter();
    const QString id = storedState().value("installationID").toString();
    ASSERT_TRUE(server.setOffline(true));
    // The 1800 second wait completes and the 3600 second one is held, which gives two entries in
    // `asked` but one in `sleeps`.
    sleepLimit = 1;
    reporter->setEnabled(false);

    // Two attempts fail; the third wait is held.
    ASSERT_TRUE(waitFor([&] { return asked.size() == 2; }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(PendingUsageDeletion::load(defaults).installationIDs, QStringList({id}));
    EXPECT_FALSE(defaults.data(ProductUsageReporter::kStateKey).has_value());
    EXPECT_TRUE(server.requests().isEmpty());

    // The connection returns before the held wait is released; in the other order the next attempt
    // could fail too and add a longer wait.
    ASSERT_TRUE(server.setOffline(false));
    sleepLimit = std::numeric_limits<qsizetype>::max();
    ASSERT_TRUE(
        waitFor([&] { return !defaults.data(PendingUsageDeletion::kKey).has_value(); }, TestSupport::kPatientWaitMs));
    // The first attempt followed the switch-off directly, so only the waits before the two retries
    // appear.
    EXPECT_EQ(sleeps, QList<double>({1800, 3600}));
    ASSERT_EQ(server.requests("DELETE").size(), 1);
    EXPECT_EQ(server.requests("DELETE").first().json().value("installationID").toString(), id);
    // Confirmed: nothing more is asked for.
    QTest::qWait(50);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(asked.size(), 2);
}

// A deletion also counts as done on 404, which for an upload is a failure: an identifier the
// service does not know needs no deleting.
TEST_F(ProductUsageUploadTest, ADeletionEndsOnceTheServiceHoldsNothingMoreForTheIdentifier)
{
    struct Case {
        int status;
        bool settled;
    };
    const Case cases[] = {{200, true}, {204, true}, {404, true}, {410, true}, {400, true}, {401, false}, {429, false},
        {500, false}, {301, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The pending deletion and the stored off switch both outlast a reporter, so they are
        // removed to let the next one start switched on.
        defaults.remove(PendingUsageDeletion::kKey);
        defaults.remove(ProductUsageReporter::kEnabledKey);
        asked.clear();
        // No wait can complete, so an unsettled case sends one request and stops at its retry.
        sleepLimit = 0;
        server.setDefaultAnswer(Answer {c.status});
        auto reporter = makeReporter();
        const qsizetype before = server.requests("DELETE").size();
        reporter->setEnabled(false);
        ASSERT_TRUE(
            waitFor([&] { return server.requests("DELETE").size() == before + 1; }, TestSupport::kPatientWaitMs));
        // The answer is handled once the pending deletion is gone, or once the retry's wait is asked for.
        ASSERT_TRUE(waitFor(
            [&] { return c.settled ? !defaults.data(PendingUsageDeletion::kKey).has_value() : !asked.isEmpty(); },
            TestSupport::kPatientWaitMs));
        EXPECT_EQ(defaults.data(PendingUsageDeletion::kKey).has_value(), !c.settled);
        EXPECT_EQ(asked, c.settled ? QList<double>() : QList<double>({1800}));
    }
}

TEST_F(ProductUsageUploadTest, ADeletionNotConfirmedBeforeQuittingIsAskedForAtTheNextStart)
{
    auto reporter = makeReporter();
    const QString id = storedState().value("installationID").toString();
    ASSERT_TRUE(server.setOffline(true));
    sleepLimit = 0;
    reporter->setEnabled(false);
    ASSERT_TRUE(waitFor([&] { return asked.size() == 1; }, TestSupport::kPatientWaitMs));
    reporter.reset();
    EXPECT_EQ(PendingUsageDeletion::load(defaults).installationIDs, QStringList({id}));
    // The failure count is stored with the identifiers, so a restart continues the back-off
    // instead of beginning afresh.
    EXPECT_EQ(PendingUsageDeletion::load(defaults).failures, 1);

    // The next start waits out the back-off, then asks again.
    ASSERT_TRUE(server.setOffline(false));
    sleeps.clear();
    sleepLimit = std::numeric_limits<qsizetype>::max();
    reporter = makeReporter();
    ASSERT_TRUE(
        waitFor([&] { return !defaults.data(PendingUsageDeletion::kKey).has_value(); }, TestSupport::kPatientWaitMs));
    ASSERT_EQ(server.requests("DELETE").size(), 1);
    EXPECT_EQ(server.requests("DELETE").first().json().value("installationID").toString(), id);
    // The held wait never moved the clock, so the full 1800 seconds remain for the new reporter.
    EXPECT_EQ(sleeps, QList<double>({1800}));
}

TEST_F(ProductUsageUploadTest, TurningOnAgainStartsANewIdentifierAndSendsNothingUntilCounted)
{
    auto reporter = makeReporter();
    reporter->record(Counter::capture);
    ASSERT_TRUE(waitFor([&] { return server.requests("POST").size() == 1; }, TestSupport::kPatientWaitMs));
    const QString before = storedState().value("installationID").toString();
    // Off and on follow each other without a turn of the event loop, so the old identifier's
    // deletion has to survive the switch back on.
    reporter->setEnabled(false);
    reporter->setEnabled(true);

    const QJsonObject state = storedState();
    EXPECT_NE(state.value("installationID").toString(), before);
    // New identifiers are made in lower case, which is why the deletion tests can compare them as
    // stored, without converting.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(state.value("installationID").toString())
                    .hasMatch());
    EXPECT_TRUE(state.value("buckets").toArray().isEmpty());
    // The old identifier's spacing must not delay the new one's first upload.
    EXPECT_FALSE(state.contains("nextAttempt"));
    EXPECT_TRUE(reporter->isEnabled());
    ASSERT_TRUE(waitFor([&] { return server.requests("DELETE").size() == 1; }, TestSupport::kPatientWaitMs));
    QTest::qWait(50);
    EXPECT_EQ(server.requests("POST").size(), 1);
    EXPECT_EQ(server.requests("DELETE").first().json().value("installationID").toString(), before);

    // Only a fresh count starts an upload again, and it must carry the new identifier.
    reporter->record(Counter::capture);
    ASSERT_TRUE(waitFor([&] { return server.requests("POST").size() == 2; }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(server.requests("POST").last().json().value("installationID").toString(),
        state.value("installationID").toString());
}

}  // namespace
