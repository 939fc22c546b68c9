/*
 * Drives text recognition through an in-memory engine and checks what callers receive: text joined
 * from pieces, an error, or a cancelled await. The usual path is to queue a request, run the main
 * thread's event loop until the completion arrives, then read the calls the engine recorded. The
 * loop has to run because completions are delivered through it, not by the worker. Engine hooks
 * run on the worker, so the flags they share with a test are atomic or guarded by a mutex.
 */
#include "capture/text-recognition/TextRecognition.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "TaskResult.h"
#include "platform/CancellationToken.h"
#include "platform/CaptureImageBridge.h"
#include "platform/memory/InMemoryTextRecognitionEngine.h"

namespace {

// An upper bound for waiting, in milliseconds. The waits end as soon as their condition holds, so
// a passing test does not spend it.
constexpr int kWaitMs = 10000;

// The default size is also what the threading test expects the engine to have been given, so the
// two must change together.
QImage smallImage(QSize size = QSize(40, 20))
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

// In these rectangles y grows upwards: a piece at y 0.8 is read before one at 0.1. The text is
// decoded as UTF-8, which the Chinese literals below rely on.
RecognizedTextObservation piece(double x, double y, double width, double height, const char* text)
{
    return {CaptureCore::Rect(x, y, width, height), QString::fromUtf8(text)};
}

// Runs one recognition with `engine` and waits on the main thread for its outcome.
TextRecognitionResult recognize(
    const std::shared_ptr<TextRecognitionEngine>& engine, const QImage& image = smallImage())
{
    std::optional<TextRecognitionResult> outcome;
    recognizeText(
        image, [&](TextRecognitionResult result) { outcome = std::move(result); }, engine);
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWaitMs));
    // An outcome that never came is returned as empty text; the failed expectation above has
    // already marked the test.
    return outcome.value_or(TextRecognitionResult(QString()));
}

QString textOf(const TextRecognitionResult& result)
{
    // A null QString equals an empty one, so without the added failure an error would pass
    // wherever empty text is expected.
    if (const auto* error = std::get_if<PlatformError>(&result)) {
        ADD_FAILURE() << "unexpected error: " << error->localizedDescription().toStdString();
        return {};
    }
    return std::get<QString>(result);
}

// Compares domain, code and description, and the underlying error by its code alone. A fatal
// assertion here returns from this helper only; the calling test carries on.
void expectSameError(const TextRecognitionResult& result, const PlatformError& expected)
{
    const auto* error = std::get_if<PlatformError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), expected.domain());
    EXPECT_EQ(error->code(), expected.code());
    EXPECT_EQ(error->localizedDescription(), expected.localizedDescription());
    // Both errors must have an underlying one or both must lack it, which also guards the
    // dereference below.
    ASSERT_EQ(error->underlying() != nullptr, expected.underlying() != nullptr);
    if (expected.underlying()) {
        EXPECT_EQ(error->underlying()->code(), expected.underlying()->code());
    }
}

}  // namespace

TEST(TextRecognitionTest, HandsTheSupportedPreferredLanguagesOverInTheirOwnOrder)
{
    struct Case {
        QStringList supported;
        QStringList expected;
    };
    const Case cases[] = {
        {{"zh-Hans", "zh-Hant", "en-US", "ja-JP", "ko-KR"}, {"zh-Hans", "zh-Hant", "en-US"}},
        // The platform's order does not matter, the preferred order does.
        {{"en-US", "zh-Hant"}, {"zh-Hant", "en-US"}},
        // None supported: the request still runs, on automatic detection alone.
        {{"ja-JP", "fr-FR"}, {}},
        {{}, {}},
        // Codes match exactly or not at all.
        {{"zh-hans", "en", "en-GB", "zh-Hans "}, {}},
    };
    for (const Case& c : cases) {
        // A new engine for each case keeps the recorded calls and the query count at one, whatever
        // ran before.
        auto engine = std::make_shared<InMemoryTextRecognitionEngine>();
        engine->supportedLanguages = c.supported;
        // No observations are set, so the text is empty. The call also waits for the recognition
        // to end, which must happen before the recorded calls are read.
        EXPECT_EQ(textOf(recognize(engine)), QString());
        const auto calls = engine->recognizeCalls();
        ASSERT_EQ(calls.size(), 1u) << c.supported.join(',').toStdString();
        EXPECT_EQ(calls[0].request.recognitionLanguages, c.expected) << c.supported.join(',').toStdString();
        EXPECT_TRUE(calls[0].request.automaticallyDetectsLanguage);
        EXPECT_EQ(engine->supportedLanguagesCallCount(), 1);
    }
}

TEST(TextRecognitionTest, JoinsThePiecesRowByRowFromTopToBottom)
{
    struct Case {
        const char* name;
        // A piece without a reading adds no blank line, while one read as an empty string keeps
        // its place: the last case ends in the two separating spaces.
        std::vector<RecognizedTextObservation> observations;
        QString expected;
    };
    // In the two cases about centres the heights are 0.25 and 0.125, so the limit is 0.0625.
    // Centres at 0.625 and 0.59375 are 0.03125 apart and share a row. Centres at 0.625 and 0.6875
    // are exactly 0.0625 apart and split, with the higher piece first. These numbers are exact in
    // binary, so rounding cannot tip the boundary case.
    const Case cases[] = {
        {"no text", {}, QString()},
        {"one piece", {piece(0.1, 0.4, 0.5, 0.1, "Hello")}, QStringLiteral("Hello")},
        {"rows top first, pieces of a row left to right, two spaces between them",
            {
                piece(0.1, 0.1, 0.3, 0.1, "bottom"),
                piece(0.6, 0.8, 0.3, 0.1, "right"),
                piece(0.1, 0.8, 0.3, 0.1, "left"),
            },
            QStringLiteral("left  right\nbottom")},
        {"centres apart by less than half the smaller height share a row",
            {piece(0.1, 0.5, 0.2, 0.25, "a"), piece(0.5, 0.53125, 0.2, 0.125, "b")}, QStringLiteral("a  b")},
        {"centres apart by half the smaller height do not",
            {piece(0.1, 0.5, 0.2, 0.25, "a"), piece(0.5, 0.625, 0.2, 0.125, "b")}, QStringLiteral("b\na")},
        {"a piece without a reading is left out",
            {
                piece(0.1, 0.8, 0.3, 0.1, "first"),
                {CaptureCore::Rect(0.1, 0.5, 0.3, 0.1), std::nullopt},
                piece(0.1, 0.2, 0.3, 0.1, "last"),
            },
            QStringLiteral("first\nlast")},
        {"texts are kept as read", {piece(0.1, 0.5, 0.3, 0.1, "识别截图"), piece(0.5, 0.5, 0.3, 0.1, "")},
            QStringLiteral("识别截图  ")},
    };
    for (const Case& c : cases) {
        auto engine = std::make_shared<InMemoryTextRecognitionEngine>();
        engine->observations = c.observations;
        EXPECT_EQ(textOf(recognize(engine)), c.expected) << c.name;
    }
}

TEST(TextRecognitionTest, PassesThePlatformsErrorsOnUnchanged)
{
    // This error carries an underlying one and the second error below has none, so the helper
    // compares both shapes.
    const PlatformError languagesFailed(TextRecognitionEngine::kDomain, TextRecognitionEngine::kDataUnavailableError,
        QStringLiteral("no data"),
        std::make_shared<const PlatformError>(QStringLiteral("NSPOSIXErrorDomain"), 2, QStringLiteral("ENOENT")));
    auto engine = std::make_shared<InMemoryTextRecognitionEngine>();
    engine->supportedLanguagesError = languagesFailed;
    expectSameError(recognize(engine), languagesFailed);
    // Nothing is recognised once the language query failed.
    EXPECT_TRUE(engine->recognizeCalls().empty());

    const PlatformError recognitionFailed(QStringLiteral("com.example.other"), 77, QStringLiteral("could not read"));
    // The new engine has no language error, which would otherwise end the request before the
    // reading.
    engine = std::make_shared<InMemoryTextRecognitionEngine>();
    engine->recognitionError = recognitionFailed;
    // Set beside the error to show that the error wins even when there are pieces to join.
    engine->observations = {piece(0.1, 0.1, 0.1, 0.1, "never seen")};
    expectSameError(recognize(engine), recognitionFailed);
}

TEST(TextRecognitionTest, ReportsAnUnexpectedFailureAsAFailedRecognition)
{
    auto engine = std::make_shared<InMemoryTextRecognitionEngine>();
    // What is thrown is not a PlatformError, so it has to be wrapped: the result gets the
    // recognition domain and code, and the exception's own message moves into the underlying
    // error.
    engine->onRecognize = [](const QImage&, const TextRecognitionRequest&) {
        throw std::runtime_error("library fault");
    };
    const TextRecognitionResult result = recognize(engine);
    const auto* error = std::get_if<PlatformError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), TextRecognitionEngine::kDomain);
    EXPECT_EQ(error->code(), TextRecognitionEngine::kRecognitionFailedError);
    // The wording is left open; only the presence of a description is required.
    EXPECT_FALSE(error->localizedDescription().isEmpty());
    ASSERT_NE(error->underlying(), nullptr);
    EXPECT_EQ(error->underlying()->localizedDescription(), QStringLiteral("library fault"));
}

TEST(TextRecognitionTest, WorksOffTheMainThreadAndCompletesOnceOnItAfterTheCallReturned)
{
    auto engine = std::make_shared<InMemoryTextRecognitionEngine>();
    engine->observations = {piece(0.1, 0.1, 0.5, 0.1, "done")};
    std::atomic<bool> engineFinished = false;
    engine->onRecognize = [&](const QImage&, const TextRecognitionRequest&) { engineFinished = true; };

    // Plain variables are enough here, because the completion is expected on this same thread;
    // only the flag set by the worker is atomic.
    int completions = 0;
    QThread* completionThread = nullptr;
    QString text;
    recognizeText(
        smallImage(),
        [&](TextRecognitionResult result) {
            ++completions;
            completionThread = QThread::currentThread();
            text = std::get<QString>(result);
        },
        engine);
    // Even when the worker is done at once, the completion waits for the main thread's loop.
    while (!engineFinished)
        std::this_thread::yield();
    // The hook can fire before the engine has returned, so this pause gives the worker time to
    // post its completion. Sleeping does not run the event loop, so the zero count that follows
    // shows the delivery waiting for it.
    QThread::msleep(20);
    EXPECT_EQ(completions, 0);

    ASSERT_TRUE(QTest::qWaitFor([&] { return completions > 0; }, kWaitMs));
    // Keeps the loop running a little longer, so that a second delivery would be counted.
    QTest::qWait(50);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(completionThread, QCoreApplication::instance()->thread());
    EXPECT_EQ(text, QStringLiteral("done"));
    const auto calls = engine->recognizeCalls();
    ASSERT_EQ(calls.size(), 1u);
    // The engine records a std::thread id, so it is compared with this thread's id and not with a
    // QThread pointer.
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(calls[0].imageSize, QSize(40, 20));

    // A call made on another thread completes on the main thread too.
    std::atomic<int> fromWorker = 0;
    QThread* workerCompletionThread = nullptr;
    // This thread runs no event loop and has ended before the wait below starts, so the completion
    // cannot depend on its caller's thread.
    std::thread caller([&] {
        recognizeText(
            smallImage(),
            [&](TextRecognitionResult) {
                // Written before the atomic counter goes up, so the pointer is set by the time the
                // wait sees a count above zero.
                workerCompletionThread = QThread::currentThread();
                ++fromWorker;
            },
            engine);
    });
    caller.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fromWorker > 0; }, kWaitMs));
    EXPECT_EQ(workerCompletionThread, QCoreApplication::instance()->thread());
}

TEST(TextRecognitionTest, GivesBackTheEnginesSpareMemoryOnceAfterRecognitionsStop)
{
    auto engine = std::make_shared<InMemoryTextRecognitionEngine>();
    // The delay has to outlast the second recognition and the check after it, or the count of zero
    // would not hold.
    setSpareMemoryReleaseDelay(std::chrono::milliseconds(300));
    recognize(engine);
    recognize(engine);
    EXPECT_EQ(engine->spareMemoryReleaseCount(), 0) << "released while still in use";
    EXPECT_TRUE(QTest::qWaitFor([&] { return engine->spareMemoryReleaseCount() > 0; }, kWaitMs));
    // Twice the delay: a wait left over from the first recognition would run out in this time and
    // raise the count to 2.
    QTest::qWait(600);
    EXPECT_EQ(engine->spareMemoryReleaseCount(), 1) << "each recognition restarts the wait";
    // The delay is set by a free function and not on the engine, so it would outlive this test if
    // it were not put back.
    setSpareMemoryReleaseDelay(kDefaultSpareMemoryReleaseDelay);
}

TEST(TextRecognitionTest, AwaitsTheTextOrThrowsTheError)
{
    auto engine = std::make_shared<InMemoryTextRecognitionEngine>();
    // The pieces lie 0.5 apart in height and so form two rows, which shows that awaited text is
    // joined by the same rules as text handed to a callback.
    engine->observations = {piece(0.1, 0.7, 0.5, 0.1, "line one"), piece(0.1, 0.2, 0.5, 0.1, "line two")};
    EXPECT_EQ(taskResult(recognizeTextAsync(smallImage(), engine)), QStringLiteral("line one\nline two"));

    engine->recognitionError = PlatformError(
        TextRecognitionEngine::kDomain, TextRecognitionEngine::kRecognitionFailedError, QStringLiteral("failed"));
    // The await reports the engine's error by throwing it, so reaching the line after the call
    // counts as a failure.
    try {
        taskResult(recognizeTextAsync(smallImage(), engine));
        ADD_FAILURE() << "no error thrown";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.code(), TextRecognitionEngine::kRecognitionFailedError);
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("failed"));
    }
}

TEST(TextRecognitionTest, AnAwaitWhoseDeliveryIsDroppedEndsAsCancelled)
{
    auto engine = std::make_shared<InMemoryTextRecognitionEngine>();
    engine->observations = {piece(0.1, 0.1, 0.5, 0.1, "never delivered")};
    std::atomic<bool> engineFinished = false;
    engine->onRecognize = [&](const QImage&, const TextRecognitionRequest&) { engineFinished = true; };
    bool cancelled = false;
    bool finished = false;
    // A coroutine lambda reads its captures through the lambda object, so this variable has to
    // stay in scope for as long as the coroutine runs.
    auto await = [&]() -> QCoro::Task<> {
        try {
            auto recognizing = recognizeTextAsync(smallImage(), engine);
            co_await recognizing;
        } catch (const TaskCancelled&) {
            cancelled = true;
        }
        finished = true;
    };
    // A QCoro task starts at once: this runs up to the suspension in co_await and returns with the
    // recognition under way.
    auto running = await();
    while (!engineFinished)
        std::this_thread::yield();
    // Gives the worker time to post its delivery while the loop stands still. The removal below
    // can only drop an event that is already queued.
    QThread::msleep(50);
    // What an ending application does with the delivery still queued for it.
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    // No event loop runs between the removal and these checks, so dropping the event must by
    // itself resume the coroutine and let it finish.
    EXPECT_TRUE(finished);
    EXPECT_TRUE(cancelled);
}

TEST(TextRecognitionTest, ReadsTheCapturesImageWithTheEngineItIsGiven)
{
    auto engine = std::make_shared<InMemoryTextRecognitionEngine>();
    engine->observations = {piece(0.1, 0.1, 0.5, 0.1, "from the given engine")};
    // Watches the engine's lifetime without extending it. It has to be taken before the engine is
    // moved away below.
    const std::weak_ptr<InMemoryTextRecognitionEngine> given = engine;

    // The capture's own image type is read at its full size.
    std::optional<TextRecognitionResult> outcome;
    recognizeText(
        CaptureImageBridge::toCaptureImage(smallImage(QSize(64, 48))),
        [&](TextRecognitionResult result) { outcome = result; }, engine);
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWaitMs));
    EXPECT_EQ(textOf(*outcome), QStringLiteral("from the given engine"));
    ASSERT_EQ(engine->recognizeCalls().size(), 1u);
    EXPECT_EQ(engine->recognizeCalls()[0].imageSize, QSize(64, 48));
    EXPECT_EQ(taskResult(recognizeTextAsync(CaptureImageBridge::toCaptureImage(smallImage()), engine)),
        QStringLiteral("from the given engine"));
    EXPECT_EQ(engine->recognizeCalls().size(), 2u);

    // The work holds the engine until it has ended: the caller need not keep it.
    std::optional<TextRecognitionResult> unowned;
    // Moving gives up the test's own reference, so from here on the engine can only be observed
    // through the weak pointer.
    recognizeText(
        smallImage(), [&](TextRecognitionResult result) { unowned = result; }, std::move(engine));
    ASSERT_TRUE(QTest::qWaitFor([&] { return unowned.has_value(); }, kWaitMs));
    EXPECT_EQ(textOf(*unowned), QStringLiteral("from the given engine"));
    // Waited for and not checked at once, since the worker may let go of its reference a moment
    // after the completion is delivered.
    EXPECT_TRUE(QTest::qWaitFor([&] { return given.expired(); }, kWaitMs));
}

TEST(TextRecognitionTest, WithoutAnEngineFailsAsARecognitionAfterTheCallReturned)
{
    std::optional<TextRecognitionResult> outcome;
    recognizeText(
        smallImage(), [&](TextRecognitionResult result) { outcome = result; }, nullptr);
    // No event loop has run since the call, so even a failure known at once must still be
    // undelivered.
    EXPECT_FALSE(outcome.has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWaitMs));
    const auto* error = std::get_if<PlatformError>(&*outcome);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), TextRecognitionEngine::kDomain);
    EXPECT_EQ(error->code(), TextRecognitionEngine::kRecognitionFailedError);
    EXPECT_FALSE(error->localizedDescription().isEmpty());
    ASSERT_NE(error->underlying(), nullptr);
    // The outer error has the same domain and code as other failed readings; the missing engine is
    // told apart only by this underlying message.
    EXPECT_EQ(error->underlying()->localizedDescription(), QStringLiteral("No text recognition engine"));

    try {
        taskResult(recognizeTextAsync(smallImage(), nullptr));
        ADD_FAILURE() << "no error thrown";
    } catch (const PlatformError& thrown) {
        EXPECT_EQ(thrown.domain(), TextRecognitionEngine::kDomain);
        EXPECT_EQ(thrown.code(), TextRecognitionEngine::kRecognitionFailedError);
    }
}

namespace {

// An engine whose readings never end by themselves, as one whose helper is stuck: each waits
// until the engine is shut down, then fails.
class StuckEngine : public InMemoryTextRecognitionEngine {
public:
    // The hook runs on the recognition worker: it flags the reading, wakes waitForReading and then
    // sleeps until the shutdown. Waiting on the condition variable releases the mutex, which lets
    // the other two methods take it meanwhile.
    StuckEngine()
    {
        onRecognize = [this](const QImage&, const TextRecognitionRequest&) {
            std::unique_lock lock(m_mutex);
            m_reading = true;
            m_changed.notify_all();
            // The flag is tested before sleeping and after each wake-up, so a reading that begins
            // after the shutdown fails at once and a spurious wake-up does not end the wait.
            m_changed.wait(lock, [this] { return m_shutDown; });
            throw PlatformError(kDomain, kRecognitionFailedError, QStringLiteral("shut down"));
        };
    }
    // Nothing clears the flag again, so later readings on this engine fail too and a repeated call
    // makes no difference.
    void shutDown() override
    {
        std::lock_guard lock(m_mutex);
        m_shutDown = true;
        m_changed.notify_all();
    }
    // Waits until a reading has begun; false when none has within the wait.
    bool waitForReading()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return m_reading; });
    }

private:
    // Guards both flags, which are shared by the worker, the test and the thread that shuts down.
    std::mutex m_mutex;
    // Signals a change of either flag. Waiters look for different flags, so the notifiers wake
    // them all and each tests its own.
    std::condition_variable m_changed;
    bool m_reading = false;
    bool m_shutDown = false;
};

}  // namespace

// At the program's end the engines the queue has been handed are shut down before the queue
// is waited for: a reading that would not end by itself fails, and the wait ends.
TEST(TextRecognitionTest, ShuttingDownEndsAReadingThatWouldNotEndAndWaitsForTheQueue)
{
    auto engine = std::make_shared<StuckEngine>();
    // Shared: a failed test returns before the outcome arrives.
    auto outcome = std::make_shared<std::optional<TextRecognitionResult>>();
    recognizeText(
        smallImage(), [outcome](TextRecognitionResult result) { *outcome = std::move(result); }, engine);
    // The reading must already be blocked when the shutdown starts; otherwise the shutdown could
    // finish without having had anything to interrupt.
    ASSERT_TRUE(engine->waitForReading());

    std::atomic<bool> waited = false;
    // Shutting down blocks until the queue is done, so it gets its own thread. The main thread
    // keeps its loop running and can step in when the wait times out.
    std::thread shuttingDown([&] {
        shutDownTextRecognition();
        waited = true;
    });
    const bool ended = QTest::qWaitFor([&] { return waited.load(); }, kWaitMs);
    // Releases the reading by hand when the shutdown did not, since the join below would otherwise
    // block for ever.
    if (!ended)
        engine->shutDown();
    shuttingDown.join();
    ASSERT_TRUE(ended) << "the queue was waited for with its reading still under way";
    // The end of the shutdown does not mean the failure has been delivered: that still takes the
    // main thread's loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->has_value(); }, kWaitMs));
    const auto* error = std::get_if<PlatformError>(&**outcome);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), TextRecognitionEngine::kRecognitionFailedError);
}
