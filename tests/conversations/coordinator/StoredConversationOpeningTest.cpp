// Opening a stored conversation again from the history lists: it loads through the store queue
// into the panel's run while the panel holds nothing, else into a run of its own (a history
// window), and shows as a reading card; a card already open comes forward; a missing
// conversation reports a failure.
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
#include "conversations/coordinator/ConversationDesk.h"
#include "conversations/coordinator/ConversationRun.h"
#include "conversations/history/SourceImagePreviewController.h"
#include "conversations/panel/AIConversationPanel.h"
#include "platform/UserDefaults.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"
#include "shell/UserFacingError.h"
#include "widgets/ConversationIconButton.h"

using namespace ConversationTest;
using Counter = ProductUsageReporter::Counter;

namespace {

// Fixture with a store in a temporary folder, a panel, and a desk built over both. The tests put
// conversations into the store first, open them through the desk or the panel's callback, wait
// with settled(), and then look at the cards, runs and usage counts. Some tests call TearDown()
// and SetUp() again between cases, so both must work repeatedly on one fixture object.
class StoredConversationOpeningTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder belongs to the fixture object, so a second SetUp() reopens the same history
        // and finds the conversations of earlier cases still there.
        store = taskResult(ConversationStore::open(folder.path()));
        panel = std::make_unique<AIConversationPanel>();
        ConversationServices services;
        services.save = ConversationServices::defaultSave();
        desk = std::make_unique<ConversationDesk>(
            store, panel.get(), std::nullopt, defaults, false, std::move(services));
        // Records each counter the desk reports, so that historyOpens() can count the openings.
        desk->onUsage = [this](Counter counter) { usage.append(counter); };
        coordinator = &desk->coordinator();
    }

    void TearDown() override
    {
        // Queued jobs get a chance to finish before the desk goes. The null check covers a SetUp()
        // that stopped before the desk was built.
        if (desk)
            waitFor([this] { return desk->storeQueue().isIdle(); });
        // Reset here and not left to the destructor: `usage` is declared after `desk` and would be
        // destroyed before it, while the desk's onUsage callback writes to it. `coordinator`
        // dangles from here until the next SetUp().
        desk.reset();
        // Carries out pending deleteLater() calls now, so widgets of one case do not live on into
        // the next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A conversation in the history file, last used long ago.
    QUuid stored(const QString& answerText, bool withScreenshot = false)
    {
        // The title is the first 12 characters of the answer, and the time of 1000 seconds lies
        // far enough back that a later update is easy to tell.
        AIConversation conversation = AIConversation::make(QUuid::createUuid(), answerText.left(12), 1000);
        if (withScreenshot) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            captureImage(240, 120).save(&buffer, "PNG");
            conversation.imagePNG = png;
            // Half of the 240 by 120 asked for above. The preview test expects this size back, so
            // a change here must be made there too.
            conversation.imagePointSize = QSizeF(120, 60);
        }
        // The question keeps the default role; only the reply sets one.
        ConversationMessage question;
        question.text = QStringLiteral("What does this say?");
        ConversationMessage reply;
        reply.role = ConversationMessageRole::assistant;
        reply.text = answerText;
        conversation.messages = {question, reply};
        // Goes straight to the store, past the desk's queue, and taskResult waits for it, so the
        // conversation is in the store when the id is returned.
        taskResult(store->run([conversation](ConversationStore& s) { s.save(conversation); }));
        return conversation.id;
    }

    // Waits until the opening has ended: no run loads `id` any more.
    bool settled(const QUuid& id)
    {
        // Also true when no run holds `id`, as after a failed or refused opening, so callers must
        // still check for the card themselves. A run that exists but has no conversation yet
        // counts as loading.
        return waitFor([this, id] {
            ConversationRun* holder = desk->run(id);
            return (!holder || holder->conversation()) && desk->storeQueue().isIdle();
        });
    }

    int historyOpens() const { return static_cast<int>(usage.count(Counter::historyOpen)); }

    QTemporaryDir folder;
    UserDefaults defaults {QString()};
    std::shared_ptr<ConversationStore> store;
    std::unique_ptr<AIConversationPanel> panel;
    // Holds a plain pointer to the panel, so it is declared after it and destroyed first.
    std::unique_ptr<ConversationDesk> desk;
    ConversationCoordinator* coordinator = nullptr;
    QList<Counter> usage;
};

}  // namespace

TEST_F(StoredConversationOpeningTest, AStoredConversationOpensAsAReadingCardInTheFreeCoordinatorThenInAWindow)
{
    const QUuid first = stored(QStringLiteral("The first stored answer."));
    const QUuid second = stored(QStringLiteral("The second stored answer."));
    // One second of slack, since the clock is read in whole seconds. The stored time of 1000 is
    // far below it, so only a real update can pass the check at the end.
    const double before = static_cast<double>(QDateTime::currentSecsSinceEpoch()) - 1;

    desk->openConversation(first);
    ASSERT_TRUE(settled(first));
    AnswerPinWindow* card = desk->readingCard(first);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    EXPECT_TRUE(card->answerText().contains(QStringLiteral("The first stored answer.")));
    // The main coordinator was empty, so it takes the first conversation itself and no history
    // window appears.
    ASSERT_TRUE(coordinator->conversation());
    EXPECT_EQ(coordinator->conversation()->id, first);
    EXPECT_TRUE(desk->historyWindowIDs().isEmpty());
    EXPECT_FALSE(panel->isVisible());

    // The panel holds a conversation now: the next one gets a run of its own.
    desk->openConversation(second);
    ASSERT_TRUE(settled(second));
    ConversationRun* window = desk->run(second);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->conversation());
    EXPECT_EQ(window->conversation()->id, second);
    ASSERT_NE(desk->readingCard(second), nullptr);
    EXPECT_TRUE(desk->readingCard(second)->answerText().contains(QStringLiteral("The second stored answer.")));
    EXPECT_EQ(historyOpens(), 2);

    // Reopening moves it to the top of the history: its update time is now, and saved.
    ASSERT_TRUE(waitFor([this] { return desk->storeQueue().isIdle(); }, TestSupport::kPatientWaitMs));
    // Read from the store and not from the desk, which shows that the new time was really written.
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
    // The promise stays unfinished until the test says so, which holds the queue at this job and
    // makes the overlap of the two openings certain instead of a matter of timing.
    earlier.start();
    const QFuture<void> earlierDone = earlier.future();
    desk->enqueueStoreJob([earlierDone](std::shared_ptr<ConversationStore>) -> QCoro::Task<> {
        // The copy lives in the coroutine's own frame, while the capture belongs to the lambda
        // object.
        QFuture<void> waiting = earlierDone;
        co_await waiting;
    });
    desk->openConversation(id);
    desk->openConversation(id);
    // The load is still queued behind the held job, so there can be no card yet.
    EXPECT_EQ(desk->readingCard(id), nullptr);
    earlier.finish();
    ASSERT_TRUE(settled(id));
    AnswerPinWindow* card = desk->readingCard(id);
    ASSERT_NE(card, nullptr);
    // Two calls, one count: the opening that found the conversation already loading is not
    // counted.
    EXPECT_EQ(historyOpens(), 1);

    // Hidden, not closed, so the desk still knows the card and must show the same object again.
    card->hide();
    desk->openConversation(id);
    EXPECT_EQ(desk->readingCard(id), card);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(desk->readingCardIDs().size(), 1);
    EXPECT_TRUE(desk->historyWindowIDs().isEmpty());
    // Bringing an existing card forward counts as an opening too: 1 from before plus 1.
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
        // The framework has already run SetUp() for the first case, so only the later ones rebuild
        // the desk. Without a new desk, a storage error or an open card from one case would show
        // up in the next.
        if (&c != cases) {
            TearDown();
            usage.clear();
            SetUp();
        }
        // Fills the main coordinator, so the failing opening has to take the path through a run of
        // its own.
        if (c.ownerBusy) {
            const QUuid other = stored(QStringLiteral("Already open."));
            desk->openConversation(other);
            ASSERT_TRUE(settled(other));
        }
        QUuid id = QUuid::createUuid();
        if (c.deleted) {
            id = stored(QStringLiteral("Soon gone."));
            // Removed through the store directly, so the desk hears nothing of it and finds out
            // only when it loads.
            taskResult(store->run([id](ConversationStore& s) { s.remove(id); }));
        }
        QStringList failures;
        ConversationDesk::OpenFailureHandler handler;
        if (c.withHandler)
            handler = [&failures](const QString& description) { failures.append(description); };
        // Without a handler this passes an empty function, and the failure must then reach
        // storageError() instead.
        desk->openConversation(id, std::nullopt, std::nullopt, {}, handler);
        ASSERT_TRUE(settled(id));
        // settled() looks only at the run and the queue, so the report gets a wait of its own.
        ASSERT_TRUE(waitFor([&] { return c.withHandler ? !failures.isEmpty() : desk->storageError().has_value(); },
            TestSupport::kPatientWaitMs));
        if (c.withHandler) {
            // Exactly one report, and only to the handler: the storage error stays unset.
            EXPECT_EQ(failures, QStringList {unavailable});
            EXPECT_FALSE(desk->storageError());
        } else {
            EXPECT_TRUE(desk->storageError()->contains(unavailable));
        }
        EXPECT_EQ(desk->readingCard(id), nullptr);
        EXPECT_EQ(desk->run(id), nullptr);
        EXPECT_EQ(desk->historyWindowIDs().size(), 0);
        // The failure must leave other cards alone: with the coordinator busy, the one opened
        // before remains, which gives 1, else 0.
        EXPECT_EQ(desk->readingCardIDs().size(), c.ownerBusy ? 1 : 0);
    }
}

TEST_F(StoredConversationOpeningTest, ALevelProviderWithoutALevelOpensNothing)
{
    const QUuid id = stored(QStringLiteral("Not now."));
    desk->openConversation(id, std::nullopt, std::nullopt, [] { return std::optional<int>(); });
    // Checked before any waiting: an empty level refuses the opening within the call itself, so no
    // run is ever made.
    EXPECT_EQ(desk->run(id), nullptr);
    ASSERT_TRUE(settled(id));
    EXPECT_EQ(desk->readingCard(id), nullptr);
    EXPECT_EQ(historyOpens(), 0);
}

TEST_F(StoredConversationOpeningTest, ChoosingAConversationInThePanelsHistoryOpensIt)
{
    const QUuid id = stored(QStringLiteral("From the panel's list."));
    // The test never assigns this callback; it must be in place once SetUp() has built the panel
    // and the desk.
    ASSERT_TRUE(panel->onSelectConversation);
    panel->onSelectConversation(id);
    ASSERT_TRUE(settled(id));
    ASSERT_NE(desk->readingCard(id), nullptr);
    EXPECT_EQ(historyOpens(), 1);
}

// A conversation opened from the panel's list while a capture runs opens at the capture's
// level; once the capture ends, its card is back under the window manager.
TEST_F(StoredConversationOpeningTest, AConversationOpenedDuringACaptureComesBackUnderTheWindowManager)
{
    // Opened first only to occupy the panel's coordinator, so that the second conversation gets
    // its own run and card.
    const QUuid first = stored(QStringLiteral("Held by the panel."));
    const QUuid second = stored(QStringLiteral("Opened from the list."), true);
    desk->openConversation(first);
    ASSERT_TRUE(settled(first));
    // Raising the panel plays the part of a running capture; the card opened from its list is
    // expected at the same level.
    WindowLevel::apply(panel.get(), WindowLevel::kCapturePanel);
    panel->onSelectConversation(second);
    ASSERT_TRUE(settled(second));
    ConversationRun* window = desk->run(second);
    ASSERT_NE(window, nullptr);
    AnswerPinWindow* card = desk->readingCard(second);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(WindowLevel::level(card), WindowLevel::kCapturePanel);
    // Builds the preview, so the restore below has a fourth window to deal with.
    card->onToggleSource();
    ASSERT_NE(desk->sourcePreview(second), nullptr);

    desk->restoreWindowLevels();
    // Covers the raised windows as well as the first card, which was opened before the panel was
    // raised and must end at the floating level too.
    const QList<QWidget*> windows {panel.get(), card, desk->readingCard(first), desk->sourcePreview(second)->panel()};
    for (const QWidget* w : windows) {
        EXPECT_EQ(WindowLevel::level(w), WindowLevel::kFloating);
        EXPECT_FALSE(w->windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
    }
}

// ---- The source screenshot of a card ---------------------------------------------------------------

TEST_F(StoredConversationOpeningTest, ACardWithoutAScreenshotOffersNoSourceButton)
{
    const QUuid id = stored(QStringLiteral("No picture here."));
    desk->openConversation(id);
    ASSERT_TRUE(settled(id));
    ASSERT_NE(desk->readingCard(id), nullptr);
    // The button exists even without a picture. isHidden() asks about the button itself, whereas
    // isVisible() would also depend on its parents.
    EXPECT_TRUE(desk->readingCard(id)->sourceButton()->isHidden());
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
        desk->openConversation(id);
        ASSERT_TRUE(settled(id));
        AnswerPinWindow* card = desk->readingCard(id);
        ASSERT_NE(card, nullptr);
        EXPECT_FALSE(card->sourceButton()->isHidden());
        // Opening decodes nothing: the preview is built when first asked for.
        EXPECT_EQ(desk->sourcePreview(id), nullptr);

        ASSERT_TRUE(card->onToggleSource);
        card->onToggleSource();
        SourceImagePreviewController* preview = desk->sourcePreview(id);
        ASSERT_NE(preview, nullptr);
        EXPECT_TRUE(preview->isVisible());
        EXPECT_TRUE(card->isSourceVisible());
        // The size set in stored(), in points, not the 240 by 120 of the image.
        EXPECT_EQ(preview->imageSize(), QSizeF(120, 60));
        card->onToggleSource();
        EXPECT_FALSE(preview->isVisible());
        EXPECT_FALSE(card->isSourceVisible());
        // A third toggle leaves the preview showing, so the end of the card has something to take
        // away.
        card->onToggleSource();
        EXPECT_TRUE(preview->isVisible());
        EXPECT_TRUE(card->isSourceVisible());

        // A QPointer turns null when its widget is destroyed, so it can still be asked after the
        // preview has gone.
        const QPointer<QWidget> panel = preview->panel();
        if (c.deleteConversation) {
            const QFuture<void> deletion = desk->deleteConversations(id);
            ASSERT_TRUE(waitFor([deletion] { return deletion.isFinished(); }, TestSupport::kPatientWaitMs));
        } else {
            card->close();
        }
        EXPECT_EQ(desk->sourcePreview(id), nullptr);
        // The desk forgets the preview at once, but the widget may still await its deferred
        // deletion; until then it must at least be out of sight.
        EXPECT_TRUE(panel.isNull() || !panel->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(panel.isNull());
    }
}

// ---- Faults of the history operations ---------------------------------------------------------------

// An opening overtaken by a new explanation (the queue was busy, so it still waited) is dropped;
// the conversation can be opened again afterwards.
TEST_F(StoredConversationOpeningTest, AnOpeningOvertakenByAnExplanationCanBeOpenedAgain)
{
    const QUuid id = stored(QStringLiteral("Opened twice."));
    QPromise<void> busy;
    busy.start();
    const QFuture<void> release = busy.future();
    desk->enqueueStoreJob([release](std::shared_ptr<ConversationStore>) -> QCoro::Task<> {
        QFuture<void> waiting = release;
        co_await waiting;
    });
    desk->openConversation(id);
    // An image that cannot be encoded starts no request: the explanation alone replaces the opening.
    coordinator->explain(QImage(), std::nullopt, false, std::nullopt);
    // Released only after the explanation, so the opening was certainly still waiting when it was
    // overtaken.
    busy.finish();
    ASSERT_TRUE(waitFor([this] { return desk->storeQueue().isIdle(); }));
    EXPECT_EQ(desk->readingCard(id), nullptr);

    desk->openConversation(id);
    // Waits for the card itself: an id still marked as loading from the dropped opening would keep
    // it from ever appearing.
    ASSERT_TRUE(waitFor([this, id] { return desk->readingCard(id) != nullptr; }));
}

// A page of the history comes after every queued save and without what has expired; without a
// store it gives the reason the store is missing, or nothing.
TEST_F(StoredConversationOpeningTest, AHistoryPagePurgesWhatExpiredAndWithoutAStoreGivesTheReason)
{
    const QUuid recent = stored(QStringLiteral("Recent enough."));
    // stored() dates everything to 1000 seconds after the epoch, so this one has to be moved to
    // the present to survive the purge.
    taskResult(store->run([recent](ConversationStore& s) {
        auto c = s.conversation(recent);
        c->updatedAt = double(QDateTime::currentSecsSinceEpoch());
        s.save(*c);
    }));
    const QUuid ancient = stored(QStringLiteral("From 1970."));
    taskResult(store->run([ancient](ConversationStore& s) {
        auto c = s.conversation(ancient);
        c->updatedAt = 0;
        c->createdAt = 0;
        s.save(*c);
    }));
    const QList<ConversationSummary> page = taskResult(ConversationDesk::historyPage(desk.get(), QString(), 50, 0));
    ASSERT_EQ(page.size(), 1);
    EXPECT_EQ(page.first().id, recent);
    // Asks the store again: the expired conversation must be gone from it, not merely left out of
    // the page.
    EXPECT_FALSE(taskResult(store->run([ancient](ConversationStore& s) { return s.conversation(ancient); })));

    UserDefaults otherDefaults {QString()};
    AIConversationPanel otherPanel;
    const QString reason = QStringLiteral("the disk is gone");
    // Two rounds without a store: one with a reason, which must come back as an exception, and one
    // without, which must give an empty page.
    for (const std::optional<QString>& error : {std::optional<QString>(reason), std::optional<QString>()}) {
        ConversationDesk storeless(nullptr, &otherPanel, error, otherDefaults, false, {});
        if (error) {
            try {
                taskResult(ConversationDesk::historyPage(&storeless, QString(), 50, 0));
                // Reached only if nothing was thrown; without it a missing exception would pass
                // unnoticed.
                ADD_FAILURE() << "no error";
            } catch (const UserFacingError& failure) {
                EXPECT_EQ(failure.message(), reason);
            }
        } else {
            EXPECT_TRUE(taskResult(ConversationDesk::historyPage(&storeless, QString(), 50, 0)).isEmpty());
        }
    }
}
