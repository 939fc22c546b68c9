#include <memory>

#include <QDateTime>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "AppDelegateTestSupport.h"
#include "TaskResult.h"
#include "app/AppDelegate.h"
#include "conversation-store/ConversationStore.h"
#include "conversations/coordinator/ConversationCoordinator.h"
#include "platform/PlatformServices.h"
#include "platform/UserDefaults.h"
#include "usage/ProductUsageReporter.h"

namespace {

struct ConversationsFixture : ::testing::Test {
    QTemporaryDir directory;
    QTemporaryDir history;
    UserDefaults defaults {directory.filePath("defaults.json")};
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<QSignalSpy> terminated;

    void SetUp() override
    {
        AppDelegate::Configuration configuration = delegateTestConfiguration(defaults);
        configuration.conversationDirectory = history.path();
        delegate = std::make_unique<AppDelegate>(std::move(configuration));
        terminated = std::make_unique<QSignalSpy>(delegate.get(), &AppDelegate::terminated);
        delegate->performStartup();
    }
};

}  // namespace

TEST_F(ConversationsFixture, StartUpBuildsTheCoordinatorAndQuittingWaitsForItsConversation)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->conversations() != nullptr; }, 5000));
    ConversationCoordinator* coordinator = delegate->conversations();
    EXPECT_TRUE(coordinator->store());
    EXPECT_FALSE(coordinator->storageError());

    // Without AI settings the answer fails at once; the conversation is still to be kept.
    QImage capture(120, 60, QImage::Format_RGB32);
    capture.fill(Qt::darkGreen);
    coordinator->explain(capture, CaptureCore::Size {120, 60}, false, CaptureCore::Rect(10, 10, 120, 60));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !coordinator->isGenerating(); }, 5000));
    const QUuid id = coordinator->conversation()->id;
    EXPECT_TRUE(coordinator->hasPendingWork());

    delegate->terminate();
    EXPECT_EQ(terminated->count(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminated->count() > 0; }, 8000));
    EXPECT_TRUE(coordinator->storeQueue().isIdle());
    ConversationStore store(history.path());
    const std::optional<AIConversation> saved = store.conversation(id);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->messages.size(), 1);
    EXPECT_EQ(saved->messages.first().status, ConversationMessageStatus::failed);
}

TEST_F(ConversationsFixture, AHistoryThatCannotBeOpenedLeavesACoordinatorThatSaysSo)
{
    delegate.reset();
    AppDelegate::Configuration configuration = delegateTestConfiguration(defaults);
    configuration.conversationDirectory = QStringLiteral("/proc/vantorel-no-such-folder");
    delegate = std::make_unique<AppDelegate>(std::move(configuration));
    delegate->performStartup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->conversations() != nullptr; }, 5000));
    EXPECT_FALSE(delegate->conversations()->store());
    ASSERT_TRUE(delegate->conversations()->storageError());
    EXPECT_FALSE(delegate->conversations()->storageError()->isEmpty());
    EXPECT_FALSE(delegate->conversations()->hasPendingWork());
}
