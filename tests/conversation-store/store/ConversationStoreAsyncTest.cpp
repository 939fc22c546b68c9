#include <QTemporaryDir>
#include <QThread>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include "TaskResult.h"
#include "conversation-store/ConversationStore.h"
#include "conversation-store/ConversationStoreError.h"

namespace {

struct Listing {
    QList<ConversationSummary> summaries;
    Qt::HANDLE jobThread = nullptr;
    Qt::HANDLE resumedThread = nullptr;
};

QCoro::Task<Listing> listThroughTheStoreThread(ConversationStore& store)
{
    Listing listing;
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

QCoro::Task<int> saveAnInvalidPinState(ConversationStore& store)
{
    auto job = [](ConversationStore& s) {
        s.savePinState(ConversationPinState {});  // a 0 × 0 frame is refused on the store thread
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
    EXPECT_THROW(taskResult(std::move(failing)), ConversationStoreError);
}
