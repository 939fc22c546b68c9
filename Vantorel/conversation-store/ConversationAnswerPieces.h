#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include "conversation-store/AIConversation.h"
#include "conversation-store/ConversationDatabase.h"

// The text a streaming answer gains between two saves, kept as rows of their own
// (`conversation_answer_pieces`) so that a save while the answer streams writes only that
// text: the conversation's row, with its messages and their index entries, stays as the
// last full save left it. Reading a conversation appends its pieces to their answer; the
// next full save of the conversation, or the next opening of the file, takes them back
// into the row.
class ConversationAnswerPieces {
public:
    struct Piece {
        QUuid messageID;
        QString text;
    };

    // The text `next` appends to `saved`'s last answer when that is all that differs: the
    // answer is generating in both, and every other value of the conversation is equal.
    // Nothing otherwise (the conversation is then saved whole).
    static std::optional<Piece> appended(const AIConversation& saved, const AIConversation& next);

    // Stores `piece` as the conversation's piece number `sequence` (one statement, committed
    // at once). Throws ConversationStoreError.
    static void append(ConversationDatabase& database, const QByteArray& conversationID, qint64 sequence,
        const Piece& piece);
    // Appends the stored pieces of the conversation to their messages; the number applied.
    static int apply(ConversationDatabase& database, const QByteArray& conversationID,
        QList<ConversationMessage>& messages);
    // Deletes the conversation's pieces, inside the caller's transaction.
    static void remove(ConversationDatabase& database, const QByteArray& conversationID);
    // Takes every stored piece back into its conversation's row (at opening: the pieces a run
    // that ended without the answer's last save left). A row that cannot be read keeps its
    // pieces. The ids of the rows written are the answer. Throws ConversationStoreError.
    static QList<QByteArray> foldAll(ConversationDatabase& database);
};
