// Opening a stored conversation again from the history lists: it loads through the store queue
// into the main coordinator while that is free, else into a history window, and shows as a
// reading card; a card already open comes forward; a missing conversation reports a failure.
#include <memory>
#include <optional>

#include <QBuffer>
#include <QDateTime>
#include <QPromise>
#include <QTemporaryDir>

#include <QCoro/QCoroFuture>

#include <gtest/gtest.h>

#include "ConversationTestSupport.h"
#include "TaskResult.h"
#include "TestSupport.h"
#include "conversation-store/ConversationStore.h"
#include "conversations/cards/AnswerPinWindow.h"
#include "conversations/coordinator/ConversationCoordinator.h"
#include "conversations/history/SourceImagePreviewController.h"
#include "conversations/panel/AIConversationPanel.h"
#include "platform/UserDefaults.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"
#include "widgets/ConversationIconButton.h"

using namespace ConversationTest;
using Counter = ProductUsageReporter::Counter;

namespace {

class StoredConversationOpeningTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = taskResult(ConversationStore::open(folder.path()));
        panel = std::make_unique<AIConversationPanel>();
        ConversationCoordinator::Services services;
        services.save = ConversationCoordinator::defaultSave();
        coordinator = std::make_unique<ConversationCoordinator>(
            store, panel.get(), std::nullopt, defaults, false, std::move(services));
        coordinator->onUsage = [this](Counter counter) { usage.append(counter); };
    }

    void TearDown() override
    {
        if (coordinator)
            waitFor([this] { return coordinator->storeQueue().isIdle(); });
        coordinator.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A conversation in the history file, last used long ago.
    QUuid stored(const QString& answerText, bool withScreenshot = false)
    {
        AIConversation conversation = AIConversation::make(QUuid::createUuid(), answerText.left(12), 1000);
        if (withScreenshot) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            captureImage(240, 120).save(&buffer, "PNG");
            conversation.imagePNG = png;
            conversation.imagePointSize = QSizeF(120, 60);
        }
        ConversationMessage question;
        question.text = QStringLiteral("What does this say?");
        ConversationMessage reply;
        reply.role = ConversationMessageRole::assistant;
        reply.text = answerText;
        conversation.messages = {question, reply};
        taskResult(store->run([conversation](ConversationStore& s) { s.save(conversation); }));
        return conversation.id;
    }

    // Waits until the opening has ended: no coordinator loads `id` any more.
    bool settled(const QUuid& id)
    {
        return waitFor([this, id] {
            ConversationCoordinator* holder = coordinator->coordinatorFor(id);
            return (!holder || holder->conversation()) && coordinator->storeQueue().isIdle();
        });
    }

    int historyOpens() const { return static_cast<int>(usage.count(Counter::historyOpen)); }

    QTemporaryDir folder;
    UserDefaults defaults {QString()};
    std::shared_ptr<ConversationStore> store;
    std::unique_ptr<AIConversationPanel> panel;
    std::unique_ptr<ConversationCoordinator> coordinator;
    QList<Counter> usage;
};

}  // namespace

TEST_F(StoredConversationOpeningTest, AStoredConversationOpensAsAReadingCardInTheFreeCoordinatorThenInAWindow)
{
    const QUuid first = stored(QStringLiteral("The first stored answer."));
    const QUuid second = stored(QStringLiteral("The second stored answer."));
    const double before = static_cast<double>(QDateTime::currentSecsSinceEpoch()) - 1;

    coordinator->openConversation(first);
    ASSERT_TRUE(settled(first));
    AnswerPinWindow* card = coordinator->readingCard(first);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    EXPECT_TRUE(card->answerText().contains(QStringLiteral("The first stored answer.")));
    ASSERT_TRUE(coordinator->conversation());
    EXPECT_EQ(coordinator->conversation()->id, first);
    EXPECT_TRUE(coordinator->historyWindowIDs().isEmpty());
    EXPECT_FALSE(panel->isVisible());

    // The main coordinator holds a conversation now: the next one gets a history window.
    coordinator->openConversation(second);
    ASSERT_TRUE(settled(second));
    ConversationCoordinator* window = coordinator->historyWindow(second);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->conversation());
    EXPECT_EQ(window->conversation()->id, second);
    ASSERT_NE(coordinator->readingCard(second), nullptr);
    EXPECT_TRUE(coordinator->readingCard(second)->answerText().contains(QStringLiteral("The second stored answer.")));
    EXPECT_EQ(historyOpens(), 2);

    // Reopening moves it to the top of the history: its update time is now, and saved.
    ASSERT_TRUE(waitFor([window] { return window->storeQueue().isIdle(); }, TestSupport::kPatientWaitMs));
    const auto summaries = taskResult(
        store->run([](ConversationStore& s) { return s.summaries(QString(), std::nullopt, 0); }));
    ASSERT_EQ(summaries.size(), 2);
    EXPECT_GE(summaries.first().updatedAt, before);
}

TEST_F(StoredConversationOpeningTest, OpeningAConversationAlreadyShownBringsItsCardForward)
{
    const QUuid id = stored(QStringLiteral("Shown once."));
    // Two quick openings while an earlier store job still runs: the second finds the first
    // loading the conversation and leaves it to that one.
    QPromise<void> earlier;
    earlier.start();
    const QFuture<void> earlierDone = earlier.future();
    coordinator->enqueueStoreJob([earlierDone](std::shared_ptr<ConversationStore>) -> QCoro::Task<> {
        QFuture<void> waiting = earlierDone;
        co_await waiting;
    });
    coordinator->openConversation(id);
    coordinator->openConversation(id);
    EXPECT_EQ(coordinator->readingCard(id), nullptr);
    earlier.finish();
    ASSERT_TRUE(settled(id));
    AnswerPinWindow* card = coordinator->readingCard(id);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(historyOpens(), 1);

    card->hide();
    coordinator->openConversation(id);
    EXPECT_EQ(coordinator->readingCard(id), card);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(coordinator->readingCardIDs().size(), 1);
    EXPECT_TRUE(coordinator->historyWindowIDs().isEmpty());
    EXPECT_EQ(historyOpens(), 2);
}

TEST_F(StoredConversationOpeningTest, AConversationThatCannotBeLoadedReportsItsFailure)
{
    const QString unavailable = localizedText(QStringLiteral("这条历史记录已不可用。"));
    struct Case {
        const char* name;
        bool deleted;  // stored, then deleted before the opening; else never stored
        bool ownerBusy;  // the main coordinator already holds a conversation
        bool withHandler;
    };
    const Case cases[] = {
        {"unknown id, handler", false, false, true},
        {"deleted id, handler, history window", true, true, true},
        {"unknown id, status line", false, false, false},
        {"deleted id, status line, history window", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != cases) {
            TearDown();
            usage.clear();
            SetUp();
        }
        if (c.ownerBusy) {
            const QUuid other = stored(QStringLiteral("Already open."));
            coordinator->openConversation(other);
            ASSERT_TRUE(settled(other));
        }
        QUuid id = QUuid::createUuid();
        if (c.deleted) {
            id = stored(QStringLiteral("Soon gone."));
            taskResult(store->run([id](ConversationStore& s) { s.remove(id); }));
        }
        QStringList failures;
        ConversationCoordinator::OpenFailureHandler handler;
        if (c.withHandler)
            handler = [&failures](const QString& description) { failures.append(description); };
        coordinator->openConversation(id, std::nullopt, std::nullopt, {}, handler);
        ASSERT_TRUE(settled(id));
        ASSERT_TRUE(
            waitFor([&] { return c.withHandler ? !failures.isEmpty() : coordinator->storageError().has_value(); },
                TestSupport::kPatientWaitMs));
        if (c.withHandler) {
            EXPECT_EQ(failures, QStringList {unavailable});
            EXPECT_FALSE(coordinator->storageError());
        } else {
            EXPECT_TRUE(coordinator->storageError()->contains(unavailable));
        }
        EXPECT_EQ(coordinator->readingCard(id), nullptr);
        EXPECT_EQ(coordinator->coordinatorFor(id), nullptr);
        EXPECT_EQ(coordinator->historyWindowIDs().size(), 0);
        EXPECT_EQ(coordinator->readingCardIDs().size(), c.ownerBusy ? 1 : 0);
    }
}

TEST_F(StoredConversationOpeningTest, ALevelProviderWithoutALevelOpensNothing)
{
    const QUuid id = stored(QStringLiteral("Not now."));
    coordinator->openConversation(id, std::nullopt, std::nullopt, [] { return std::optional<int>(); });
    EXPECT_EQ(coordinator->coordinatorFor(id), nullptr);
    ASSERT_TRUE(settled(id));
    EXPECT_EQ(coordinator->readingCard(id), nullptr);
    EXPECT_EQ(historyOpens(), 0);
}

TEST_F(StoredConversationOpeningTest, ChoosingAConversationInThePanelsHistoryOpensIt)
{
    const QUuid id = stored(QStringLiteral("From the panel's list."));
    ASSERT_TRUE(panel->onSelectConversation);
    panel->onSelectConversation(id);
    ASSERT_TRUE(settled(id));
    ASSERT_NE(coordinator->readingCard(id), nullptr);
    EXPECT_EQ(historyOpens(), 1);
}

// A conversation opened from the panel's list while a capture runs opens at the capture's
// level; once the capture ends, its history window's panel and card are back under the window
// manager.
TEST_F(StoredConversationOpeningTest, AConversationOpenedDuringACaptureComesBackUnderTheWindowManager)
{
    const QUuid first = stored(QStringLiteral("Held by the panel."));
    const QUuid second = stored(QStringLiteral("Opened from the list."), true);
    coordinator->openConversation(first);
    ASSERT_TRUE(settled(first));
    WindowLevel::apply(panel.get(), WindowLevel::kCapturePanel);
    panel->onSelectConversation(second);
    ASSERT_TRUE(settled(second));
    ConversationCoordinator* window = coordinator->historyWindow(second);
    ASSERT_NE(window, nullptr);
    AnswerPinWindow* card = coordinator->readingCard(second);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(WindowLevel::level(card), WindowLevel::kCapturePanel);
    card->onToggleSource();
    ASSERT_NE(coordinator->sourcePreview(second), nullptr);

    coordinator->restoreWindowLevels();
    const QList<QWidget*> windows {panel.get(), window->panel(), card, coordinator->readingCard(first),
        coordinator->sourcePreview(second)->panel()};
    for (const QWidget* w : windows) {
        EXPECT_EQ(WindowLevel::level(w), WindowLevel::kFloating);
        EXPECT_FALSE(w->windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
    }
}

// ---- The source screenshot of a card ---------------------------------------------------------------

TEST_F(StoredConversationOpeningTest, ACardWithoutAScreenshotOffersNoSourceButton)
{
    const QUuid id = stored(QStringLiteral("No picture here."));
    coordinator->openConversation(id);
    ASSERT_TRUE(settled(id));
    ASSERT_NE(coordinator->readingCard(id), nullptr);
    EXPECT_TRUE(coordinator->readingCard(id)->sourceButton()->isHidden());
}

TEST_F(StoredConversationOpeningTest, TheSourceButtonShowsAndHidesTheScreenshotUntilTheCardGoes)
{
    struct Case {
        const char* name;
        bool deleteConversation;  // else the card is closed
    };
    const Case cases[] = {{"card closed", false}, {"conversation deleted", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != cases) {
            TearDown();
            usage.clear();
            SetUp();
        }
        const QUuid id = stored(QStringLiteral("With its screenshot."), true);
        coordinator->openConversation(id);
        ASSERT_TRUE(settled(id));
        AnswerPinWindow* card = coordinator->readingCard(id);
        ASSERT_NE(card, nullptr);
        EXPECT_FALSE(card->sourceButton()->isHidden());
        // Opening decodes nothing: the preview is built when first asked for.
        EXPECT_EQ(coordinator->sourcePreview(id), nullptr);

        ASSERT_TRUE(card->onToggleSource);
        card->onToggleSource();
        SourceImagePreviewController* preview = coordinator->sourcePreview(id);
        ASSERT_NE(preview, nullptr);
        EXPECT_TRUE(preview->isVisible());
        EXPECT_TRUE(card->isSourceVisible());
        EXPECT_EQ(preview->imageSize(), QSizeF(120, 60));
        card->onToggleSource();
        EXPECT_FALSE(preview->isVisible());
        EXPECT_FALSE(card->isSourceVisible());
        card->onToggleSource();
        EXPECT_TRUE(preview->isVisible());
        EXPECT_TRUE(card->isSourceVisible());

        const QPointer<QWidget> panel = preview->panel();
        if (c.deleteConversation) {
            const QFuture<void> deletion = coordinator->deleteConversations(id);
            ASSERT_TRUE(waitFor([deletion] { return deletion.isFinished(); }, TestSupport::kPatientWaitMs));
        } else {
            card->close();
        }
        EXPECT_EQ(coordinator->sourcePreview(id), nullptr);
        EXPECT_TRUE(panel.isNull() || !panel->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(panel.isNull());
    }
}
