// Writes a history of stored conversations into a folder, through the store itself:
//   history_fill_tool <folder> <count> <word> <index>
// Conversation i is titled "Question i", newer for a larger i; the answer of conversation
// <index> alone mentions <word>. Prints that conversation's id.
#include <cstdio>

#include <QDateTime>
#include <QCoreApplication>

#include "conversation-store/ConversationStore.h"

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 5) {
        std::fprintf(stderr, "usage: history_fill_tool <folder> <count> <word> <index>\n");
        return 2;
    }
    const int count = arguments.at(2).toInt();
    const int marked = arguments.at(4).toInt();
    // The newest a minute ago: a history older than the 30-day purge would be emptied at launch.
    const double newest = double(QDateTime::currentSecsSinceEpoch()) - 60;
    constexpr double kSecondsApart = 60;
    ConversationStore store(arguments.at(1));
    QUuid markedID;
    for (int i = 1; i <= count; ++i) {
        const double updated = newest - (count - i) * kSecondsApart;
        AIConversation c = AIConversation::make(QUuid::createUuid(), QStringLiteral("Question %1").arg(i), updated);
        c.sourceText = QStringLiteral("Quarterly figures, table %1").arg(i);
        ConversationMessage question;
        question.text = QStringLiteral("What does table %1 show?").arg(i);
        question.createdAt = updated - 1;
        ConversationMessage answer;
        answer.role = ConversationMessageRole::assistant;
        answer.text = i == marked ? QStringLiteral("It shows the %1 population by region.").arg(arguments.at(3))
                                  : QStringLiteral("It shows revenue by region.");
        answer.createdAt = updated;
        c.messages = {question, answer};
        store.save(c);
        if (i == marked)
            markedID = c.id;
    }
    std::printf("%s\n", qPrintable(markedID.toString(QUuid::WithoutBraces).toUpper()));
    return 0;
}
