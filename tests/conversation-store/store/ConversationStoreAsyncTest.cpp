/*
 * Checks the path of a job handed to the store's own thread with run: it executes there, its
 * result or exception comes back through the task, and the awaiting coroutine goes on in the
 * caller's thread. The second test covers jobs nobody awaits, which still have to finish before
 * the store is gone.
 */
#include <QTemporaryDir>
#include <QThread>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include "TaskResult.h"
#include "conversation-store/ConversationStore.h"
#include "conversation-store/ConversationStoreError.h"

namespace {

// The job fills in jobThread and the coroutine fills in the rest once it has resumed.
struct Listing {
    QList<ConversationSummary> summaries;
    Qt::HANDLE jobThread = nullptr;
    Qt::HANDLE resumedThread = nullptr;
};

QCoro::Task<Listing> listThroughTheStoreThread(ConversationStore& store)
{
    Listing listing;
    // Points into the coroutine's own frame. That stays valid because the coroutine is suspended
    // at co_await until the job has written through it.
    Qt::HANDLE* jobThread = &listing.jobThread;
    auto job = [jobThread](ConversationStore& s) {
        *jobThread = QThread::currentThreadId();
        return s.summaries(QStringLiteral("apple"), std::nullopt, 0);
    };
    auto task = store.run(std::move(job));
    listing.summaries = co_await task;
    listing.resumedThread = QThread::currentThreadId();
    co_return listing;
}

// Nothing here catches the error: it leaves the job, is thrown again at co_await, and passes
// through this coroutine's task to the test.
QCoro::Task<int> saveAnInvalidPinState(ConversationStore& store)
{
    auto job = [](ConversationStore& s) {
        s.savePinState(ConversationPinState {});  // a 0 × 0 frame is refused on the store thread
        // Not reached, but it gives the job its int result type.
        return 0;
    };
    auto task = store.run(std::move(job));
    co_return co_await task;
}

}  // namespace

TEST(ConversationStoreAsyncTest, JobsRunOnTheStoreThreadAndResultsAndErrorsReachTheCaller)
{
    QTemporaryDir folder;
    auto opening = ConversationStore::open(folder.path());
    const std::shared_ptr<ConversationStore> store = taskResult(std::move(opening));
    AIConversation apple = AIConversation::make(QUuid::createUuid(), QStringLiteral("apple pie"), 100);
    store->save(apple);
    store->save(AIConversation::make(QUuid::createUuid(), QStringLiteral("pear"), 200));

    const Listing listing = taskResult(listThroughTheStoreThread(*store));
    ASSERT_EQ(listing.summaries.size(), 1);
    EXPECT_EQ(listing.summaries.first().id, apple.id);
    EXPECT_NE(listing.jobThread, QThread::currentThreadId());
    EXPECT_EQ(listing.resumedThread, QThread::currentThreadId());

    try {
        taskResult(saveAnInvalidPinState(*store));
        FAIL() << "the store's error did not reach the caller";
    } catch (const ConversationStoreError& error) {
        EXPECT_EQ(error.errorCase(), ConversationStoreError::Case::invalidRecord);
    }

    // A folder that cannot be created fails the opening with the store's own error.
    auto failing = ConversationStore::open(QStringLiteral("/proc/vantorel-no-such-folder"));
    // /proc takes no new folders even from root, so this fails for whichever user runs the test.
    // The error comes out when the task's result is taken, not from the call to open.
    EXPECT_THROW(taskResult(std::move(failing)), ConversationStoreError);
}

// Quitting right after a deletion: the store's last owner lets go while deletions are still
// queued on its thread. Each of them is committed before the store is gone.
TEST(ConversationStoreAsyncTest, DeletionsStillQueuedAreCommittedWhenTheStoreIsReleased)
{
    QTemporaryDir folder;
    QList<QUuid> ids;
    {
        auto store = std::make_shared<ConversationStore>(folder.path());
        for (int i = 0; i < 20; ++i) {
            AIConversation c = AIConversation::make(QUuid::createUuid(), QStringLiteral("row %1").arg(i), i);
            c.imagePNG = QByteArray(64 * 1024, char('a' + i));
            store->save(c);
            ids.append(c.id);
        }
        // No job removes this pin state by itself; the last check expects it to go with its
        // conversation.
        store->savePinState({ids.first(), QRectF(0, 0, 400, 300), 0, 0});
        // The job copies the id, as a reference to the loop variable would dangle by the time the
        // job runs.
        for (const QUuid& id : std::as_const(ids)) {
            // Nobody waits for these: the caller is already on its way out.
            auto removing = store->run([id](ConversationStore& s) { s.remove(id); });
            // The task is dropped at the end of each turn, which must not cancel its job.
            Q_UNUSED(removing);
        }
    }
    // A new store on the same folder sees only what reached the file, so a deletion lost from the
    // queue would reappear as a row.
    ConversationStore reopened(folder.path());
    EXPECT_TRUE(reopened.summaries(QString(), std::nullopt, 0).isEmpty());
    EXPECT_TRUE(reopened.pinStates().isEmpty());
}
