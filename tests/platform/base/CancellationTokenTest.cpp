/*
 * Checks the cancellable sleep and the token behind it. A small coroutine turns the end of a sleep
 * into an outcome that the test polls while the event loop runs, and the token tests call cancel
 * directly and count handler runs.
 */
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/CancellationToken.h"

namespace {

enum class Outcome { pending, finished, cancelled };

// The token is taken by value, so the suspended coroutine keeps its own copy. The outcome is a
// reference and must outlive the sleep.
QCoro::Task<> sleepAndRecord(double seconds, CancellationToken token, Outcome& outcome)
{
    try {
        co_await sleepFor(seconds, token);
        outcome = Outcome::finished;
    } catch (const TaskCancelled&) {
        outcome = Outcome::cancelled;
    }
}

TEST(CancellationTokenTest, SleepsEndOnTimeOrAtOnceWhenCancelled)
{
    QElapsedTimer elapsed;
    elapsed.start();
    Outcome outcome = Outcome::pending;
    // The returned task is dropped: a QCoro task starts at once and goes on without its handle, so
    // the outcome is the only sign of its end.
    sleepAndRecord(0.05, CancellationToken(), outcome);
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome != Outcome::pending; }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(outcome, Outcome::finished);
    // Five milliseconds of slack, as a timer may fire slightly early.
    EXPECT_GE(elapsed.elapsed(), 45);

    // Cancelled during a long wait: it ends at the cancellation, with TaskCancelled.
    CancellationToken token;
    outcome = Outcome::pending;
    elapsed.restart();
    sleepAndRecord(60, token, outcome);
    // The lambda holds a copy of the token, and cancelling that copy ends the sleep started with
    // the original.
    QTimer::singleShot(20, [token] { token.cancel(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome != Outcome::pending; }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(outcome, Outcome::cancelled);
    EXPECT_LT(elapsed.elapsed(), 5000);

    // Already cancelled, or nothing to wait: no suspension at all.
    outcome = Outcome::pending;
    // The outcome is read with no event loop run in between, so a sleep that suspended would still
    // be pending.
    sleepAndRecord(60, token, outcome);
    EXPECT_EQ(outcome, Outcome::cancelled);
    // NaN compares false with every number, so it has to be covered apart from zero and negative
    // waits.
    for (double nothing : {0.0, -1.0, std::nan("")}) {
        outcome = Outcome::pending;
        sleepAndRecord(nothing, CancellationToken(), outcome);
        EXPECT_EQ(outcome, Outcome::finished) << nothing;
    }
}

TEST(CancellationTokenTest, CopiesShareOneCancellationAndHandlersRunOnce)
{
    CancellationToken token;
    const CancellationToken copy = token;
    int runs = 0;
    QObject context;
    token.onCancel(&context, [&] { ++runs; });
    EXPECT_FALSE(copy.isCancelled());
    // Cancelling through a const copy must reach the handler registered on the original; the
    // repeated call must not run it again.
    copy.cancel();
    copy.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(runs, 1);
    EXPECT_THROW(token.throwIfCancelled(), TaskCancelled);
    // A handler added after the cancellation runs at once.
    token.onCancel(&context, [&] { ++runs; });
    EXPECT_EQ(runs, 2);
    // A new token has a cancellation of its own, so it differs from this one, while a copy
    // compares equal.
    EXPECT_FALSE(CancellationToken() == token);
    EXPECT_TRUE(copy == token);
}

}  // namespace
