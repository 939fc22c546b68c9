/*
 * Drives a whole application delegate against a conversation file in a temporary folder. Each test
 * fills the file through a ConversationStore of its own, builds a delegate on the same folder,
 * works it through the status menu or the history browser, and ends it with
 * applicationWillTerminate. A second store opened on the folder then tells what reached the file.
 * Lists fill while the event loop runs, so the steps wait for a row count before they read rows.
 */
#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "AppDelegateTestSupport.h"
#include "TestSupport.h"
#include "app/AppDelegate.h"
#include "conversation-store/ConversationStore.h"
#include "conversations/history/HistoryBrowserCell.h"
#include "platform/PlatformServices.h"
#include "platform/UserDefaults.h"
#include "shell/LocalizedText.h"
#include "usage/ProductUsageReporter.h"
#include "widgets/UtilityWindow.h"

namespace {

// A larger i gives a later time, one second per step, so stored(9) is the newest of a run of nine.
// Only stored(4) has the word "wombats" in its answer, which lets a search match exactly one
// conversation.
AIConversation stored(int i)
{
    // Recent: the conversations' start-up purge takes what is older than 30 days.
    const double at = double(QDateTime::currentSecsSinceEpoch()) - 1000 + i;
    AIConversation c = AIConversation::make(QUuid::createUuid(), QStringLiteral("Question %1").arg(i), at);
    ConversationMessage answer;
    answer.role = ConversationMessageRole::assistant;
    answer.text = i == 4 ? QStringLiteral("an answer about wombats") : QStringLiteral("an answer");
    answer.createdAt = at;
    c.messages.append(answer);
    return c;
}

// Takes the first action that carries a submenu, so a submenu placed ahead of the recent
// conversations would be returned instead. Returns null when no action has one.
QMenu* recentMenu(AppDelegate& delegate)
{
    for (QAction* action : delegate.statusMenu()->actions()) {
        if (action->menu())
            return action->menu();
    }
    return nullptr;
}

}  // namespace

// The status menu lists the newest eight conversations of the history file and leads to the
// browser, which finds a conversation by its answer and deletes it from the file.
TEST(AppDelegateHistoryTest, TheRecentMenuAndTheBrowserReadAndDeleteTheHistoryFile)
{
    QTemporaryDir folder;
    QList<AIConversation> conversations;
    {
        // The inner scope ends this store before the delegate opens the same folder.
        ConversationStore store(folder.path());
        for (int i = 1; i <= 9; ++i) {
            conversations.append(stored(i));
            store.save(conversations.last());
        }
    }
    // The configuration takes a pointer to the defaults, so they are declared before the delegate
    // and destroyed after it.
    UserDefaults defaults {QString()};
    AppDelegate::Configuration configuration;
    configuration.defaults = &defaults;
    configuration.usageReporter = std::make_unique<ProductUsageReporter>(
        defaults, [] { return QDateTime::currentDateTimeUtc(); }, QUrl("https://api.example.test/v1/product-usage"),
        "1.0.0", true);
    configuration.platform = PlatformServices::inMemory();
    configuration.arguments = QStringList {"/usr/bin/vantorel"};
    configuration.conversationDirectory = folder.path();
    QList<QUuid> opened;
    configuration.openConversation = [&opened](QUuid id) { opened.append(id); };
    const std::unique_ptr<AppDelegate> built = AppComposition::build(std::move(configuration));
    AppDelegate& delegate = *built;
    delegate.lifecycle().applicationDidFinishLaunching();

    QMenu* recent = recentMenu(delegate);
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(recent->title(), localizedText(QStringLiteral("最近 AI 会话")));
    emit delegate.statusMenu()->aboutToShow();
    // Eight conversations and two further actions make ten; the last action leads to the browser.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recent->actions().size() == 10; }, TestSupport::kPatientWaitMs));
    QStringList titles;
    for (int i = 0; i < 8; ++i)
        titles.append(recent->actions().at(i)->text());
    EXPECT_EQ(titles.first(), "Question 9");
    EXPECT_EQ(titles.last(), "Question 2");
    // Index 1 is the second newest, "Question 8", which sits at index 7 of a list that starts with
    // "Question 1".
    recent->actions().at(1)->trigger();
    EXPECT_EQ(opened, QList<QUuid> {conversations.at(7).id});

    recent->actions().last()->trigger();  // all conversations
    ConversationHistoryBrowserController* browser = delegate.historyBrowser();
    // All nine conversations are expected here, as the menu's limit of eight does not hold for the
    // browser.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return browser->isVisible() && browser->list()->count() == 9; }, TestSupport::kPatientWaitMs));
    // Typed in upper case against a stored "wombats", so the match has to ignore case. The wait
    // also asks for the end of loading, so that the state read next belongs to the finished
    // search.
    QTest::keyClicks(browser->searchField(), "WOMBAT");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return browser->list()->count() == 1 && !browser->state().isLoading; }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(browser->state().items.first().id, conversations.at(3).id);

    ASSERT_TRUE(deleteFirstRowThroughTheAlert(*browser));
    // The search text still filters the list and its one match is gone, so no row is left although
    // eight conversations remain in the file.
    EXPECT_EQ(browser->list()->count(), 0);
    delegate.applicationWillTerminate();

    ConversationStore reopened(folder.path());
    EXPECT_FALSE(reopened.conversation(conversations.at(3).id).has_value());
    EXPECT_EQ(reopened.summaries(QString(), std::nullopt, 0).size(), 8);
}

// A deletion confirmed just before a quit (a SIGTERM in the same turn) is in the file when the
// program has ended, as the alert promised.
TEST(AppDelegateHistoryTest, ADeletionConfirmedRightBeforeAQuitIsInTheFile)
{
    QTemporaryDir folder;
    const AIConversation kept = stored(1);
    const AIConversation doomed = stored(2);  // newer: the first row
    {
        ConversationStore store(folder.path());
        // The newer conversation is saved first, so a list ordered by the time of saving would put
        // the wrong one on top.
        store.save(doomed);
        store.save(kept);
    }
    UserDefaults defaults {QString()};
    AppDelegate::Configuration configuration = delegateTestConfiguration(defaults);
    configuration.conversationDirectory = folder.path();
    configuration.openConversation = [](QUuid) {};
    std::unique_ptr<AppDelegate> delegate = AppComposition::build(std::move(configuration));
    // Listens before the quit, because the signal may already be out when requestQuit returns.
    QSignalSpy terminated(delegate.get(), &AppDelegate::terminated);
    delegate->lifecycle().applicationDidFinishLaunching();
    delegate->showHistoryBrowser();
    ConversationHistoryBrowserController* browser = delegate->historyBrowser();
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return browser->isVisible() && browser->list()->count() == 2; }, TestSupport::kPatientWaitMs));
    ASSERT_EQ(browser->state().items.first().id, doomed.id);

    ASSERT_TRUE(confirmFirstRowDeletion(*browser));
    delegate->requestQuit();
    // Once termination is signalled the program only tears down; what a later turn would
    // start may be lost.
    if (terminated.isEmpty())
        ASSERT_TRUE(QTest::qWaitFor([&] { return !terminated.isEmpty(); }, TestSupport::kPatientWaitMs));
    delegate->applicationWillTerminate();
    // The delegate is destroyed before the folder is reopened, so the checks below read what it
    // left in the file.
    delegate.reset();

    ConversationStore reopened(folder.path());
    EXPECT_FALSE(reopened.conversation(doomed.id).has_value());
    EXPECT_TRUE(reopened.conversation(kept.id).has_value());
}
