/*
 * Checks that a history search sees conversations saved through a store that was handed over after
 * the source had already read the folder. The test searches an empty folder, opens a store on the
 * same folder, passes it to the source, saves one conversation and searches again. The helper puts
 * the search word into both the title and the answer.
 */
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "TaskResult.h"
#include "conversation-store/AIConversation.h"
#include "conversation-store/ConversationStore.h"
#include "conversations/history/ConversationHistorySource.h"

namespace {

AIConversation conversationAbout(const QString& word, double updated)
{
    AIConversation c = AIConversation::make(QUuid::createUuid(), QStringLiteral("About %1").arg(word), updated);
    ConversationMessage answer;
    answer.role = ConversationMessageRole::assistant;
    answer.text = QStringLiteral("An answer about %1.").arg(word);
    answer.createdAt = updated;
    c.messages = {answer};
    return c;
}

}  // namespace

// Once the conversations' store is handed over, a search finds what the conversations saved
// after the lists had opened the file on their own.
TEST(ConversationHistorySourceTest, SearchesSeeTheSavesOfTheStoreItWasHanded)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const double now = double(QDateTime::currentSecsSinceEpoch());
    ConversationHistorySource source(folder.path());
    // Runs before the hand-over, so the source has already read by its own means and the later hit
    // cannot come from a first read made after the save.
    EXPECT_TRUE(taskResult(ConversationHistorySource::page(&source, QStringLiteral("wombat"), 50, 0)).isEmpty());

    const std::shared_ptr<ConversationStore> conversations = taskResult(ConversationStore::open(folder.path()));
    source.useStore(conversations);
    const AIConversation saved = conversationAbout(QStringLiteral("wombat"), now);
    taskResult(conversations->run([saved](ConversationStore& s) { s.save(saved); }));

    const QList<ConversationSummary> found
        = taskResult(ConversationHistorySource::page(&source, QStringLiteral("wombat"), 50, 0));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first().id, saved.id);
}
