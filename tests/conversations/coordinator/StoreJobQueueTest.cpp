/*
 * Runs scripted jobs through a StoreJobQueue over a ConversationStore in a temporary folder and
 * checks their order and outcome. A job appends to one shared log when it starts ("0+"), ends well
 * ("0-") or throws ("0!"), so comparing the log with a list shows both the order and that no two
 * jobs overlapped. The tests queue the jobs, wait on the queue or on its last link, and only then
 * compare the whole log.
 */
#include <memory>

#include <QTemporaryDir>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include "ConversationTestSupport.h"
#include "TaskResult.h"
#include "conversation-store/ConversationStore.h"
#include "conversation-store/ConversationStoreError.h"
#include "conversations/coordinator/StoreJobQueue.h"

using namespace std::chrono_literals;

namespace {

// One scripted job: how long it holds the store, and whether it fails.
struct Step {
    char kind;  // 's' save, 'd' delete, 'l' load
    int ms = 0;
    bool fails = false;
};

class StoreJobQueueTest : public ::testing::Test {
protected:
    void SetUp() override { store = taskResult(ConversationStore::open(folder.path())); }

    // A job that records its start and end in `log` and does its part on the store.
    StoreJobQueue::Job job(int index, Step step)
    {
        // Jobs share the first id, so a save and a delete act on the same conversation and their
        // order matters.
        const QUuid id = ids.value(0);
        // `index` is read from the captures after the co_await, so the job object must outlive its
        // coroutine.
        return [this, index, step, id](std::shared_ptr<ConversationStore> target) -> QCoro::Task<> {
            log.append(QStringLiteral("%1+").arg(index));
            // The closure gets copies of `step` and `id` and leaves `log` alone; only the
            // coroutine writes the log.
            auto working = target->run([step, id](ConversationStore& s) {
                QThread::msleep(step.ms);
                if (step.kind == 's')
                    s.save(AIConversation::make(id, QStringLiteral("saved"), 100));
                else if (step.kind == 'd')
                    s.remove(id);
                else
                    s.conversation(id);
                // Thrown after the store call, so a failing save has still called save().
                if (step.fails)
                    throw ConversationStoreError::database(QStringLiteral("failed on purpose"));
            });
            try {
                co_await working;
            } catch (...) {
                // Rethrown after logging: a swallowed exception would let the failed job pass for
                // a success.
                log.append(QStringLiteral("%1!").arg(index));
                throw;
            }
            log.append(QStringLiteral("%1-").arg(index));
        };
    }

    QTemporaryDir folder;
    std::shared_ptr<ConversationStore> store;
    QList<QUuid> ids {QUuid::createUuid()};
    QStringList log;
};

}  // namespace

TEST_F(StoreJobQueueTest, JobsRunOneAtATimeInTheOrderQueuedWhateverTheyTakeOrHowTheyEnd)
{
    struct Case {
        const char* name;
        QList<Step> steps;
        QStringList expected;
        int failures;
    };
    const Case cases[] = {
        {"a slow save, then a quick delete", {{'s', 80}, {'d', 0}}, {"0+", "0-", "1+", "1-"}, 0},
        {"save, load, delete, save", {{'s', 30}, {'l', 0}, {'d', 20}, {'s', 0}},
            {"0+", "0-", "1+", "1-", "2+", "2-", "3+", "3-"}, 0},
        {"a failing save does not stop the next", {{'s', 20, true}, {'s', 0}}, {"0+", "0!", "1+", "1-"}, 1},
        {"every job fails", {{'d', 0, true}, {'l', 10, true}, {'s', 0, true}}, {"0+", "0!", "1+", "1!", "2+", "2!"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so entries of the previous case must go; the queue below is
        // new for each case.
        log.clear();
        StoreJobQueue queue(store);
        int failures = 0;
        int successes = 0;
        queue.onFailure = [&](const QString& description) {
            EXPECT_FALSE(description.isEmpty());
            ++failures;
        };
        queue.onSuccess = [&] { ++successes; };
        for (int i = 0; i < c.steps.size(); ++i)
            queue.enqueue(job(i, c.steps.at(i)));
        // Nothing has waited since the jobs were queued, so the queue must count as busy even with
        // jobs of 0 ms.
        EXPECT_FALSE(queue.isIdle());
        EXPECT_EQ(queue.revision(), quint64(c.steps.size()));
        ConversationTest::finish(queue.waitUntilIdle());
        EXPECT_TRUE(queue.isIdle());
        EXPECT_EQ(log, c.expected);
        EXPECT_EQ(failures, c.failures);
        // A job reports exactly one outcome: three jobs with three failures leave 0 successes.
        EXPECT_EQ(successes, c.steps.size() - c.failures);
    }
}

TEST_F(StoreJobQueueTest, AJobQueuedDuringTheInitialJobWaitsForItAndKeepsTheChainBusy)
{
    StoreJobQueue queue(store);
    queue.startInitial(job(0, {'d', 60}));
    // The initial job leaves the revision at 0; only enqueue() raises it.
    EXPECT_EQ(queue.revision(), 0u);
    queue.enqueue(job(1, {'s', 0}));
    const std::optional<QFuture<void>> last = queue.lastLink();
    ASSERT_TRUE(last);
    // The initial job ends first; the chain still names the later job then.
    ASSERT_TRUE(ConversationTest::waitFor([this] { return log.contains(QStringLiteral("0-")); }));
    // Job 1 takes no time and may have ended before the wait returned, so the busy check applies
    // only while its end is not logged.
    if (!log.contains(QStringLiteral("1-"))) {
        EXPECT_FALSE(queue.isIdle());
    }
    ConversationTest::finish(queue.waitUntilIdle());
    EXPECT_EQ(log, (QStringList {"0+", "0-", "1+", "1-"}));
    EXPECT_TRUE(last->isFinished());
}

TEST_F(StoreJobQueueTest, ManyPartiesCanAwaitOneLink)
{
    StoreJobQueue queue(store);
    queue.enqueue(job(0, {'s', 50}));
    const QFuture<void> link = *queue.lastLink();
    int resumed = 0;
    auto waiter = [&resumed](QFuture<void> future) -> QCoro::Task<int> {
        co_await future;
        co_return ++resumed;
    };
    // QCoro tasks start at once, so three coroutines are suspended on the same link before the
    // first result is asked for.
    auto first = waiter(link);
    auto second = waiter(link);
    auto third = waiter(link);
    taskResult(std::move(first));
    taskResult(std::move(second));
    taskResult(std::move(third));
    EXPECT_EQ(resumed, 3);
    EXPECT_EQ(log, (QStringList {"0+", "0-"}));
}

TEST_F(StoreJobQueueTest, QueuedJobsStillRunWhenTheQueueHasGone)
{
    std::optional<QFuture<void>> last;
    int failures = 0;
    {
        // The scope destroys the queue with its jobs pending; `last` is declared outside so that
        // their end can still be observed.
        StoreJobQueue queue(store);
        queue.onFailure = [&](const QString&) { ++failures; };
        queue.enqueue(job(0, {'s', 30}));
        queue.enqueue(job(1, {'d', 0, true}));
        last = queue.lastLink();
    }
    ASSERT_TRUE(ConversationTest::waitFor([&] { return last->isFinished(); }));
    EXPECT_EQ(log, (QStringList {"0+", "0-", "1+", "1!"}));
    // Nobody is told of the failure once the queue is gone.
    EXPECT_EQ(failures, 0);
}

TEST_F(StoreJobQueueTest, WithoutAStoreJobsAreDropped)
{
    StoreJobQueue queue(nullptr);
    queue.enqueue(job(0, {'s', 0}));
    EXPECT_TRUE(queue.isIdle());
    EXPECT_EQ(queue.revision(), 0u);
    // Lets the event loop run for 20 ms, time enough for a job started by mistake to log "0+".
    QTest::qWait(20);
    EXPECT_TRUE(log.isEmpty());
}
