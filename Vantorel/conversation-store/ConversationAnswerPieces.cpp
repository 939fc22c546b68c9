/*
 * Detects, stores and takes back the text a streaming answer gains. appended decides whether a
 * change is a pure extension of the last message, append stores that extension as a numbered row,
 * and apply joins the rows to their messages again in number order. foldAll uses apply and remove
 * to move the stored pieces into the conversation rows. Pieces must leave the table in the same
 * transaction that writes their text into the row, or the next apply would add it twice.
 */
#include "conversation-store/ConversationAnswerPieces.h"

#include "conversation-store/ConversationStoreError.h"

using Statement = ConversationDatabase::Statement;

std::optional<ConversationAnswerPieces::Piece> ConversationAnswerPieces::appended(
    const AIConversation& saved, const AIConversation& next)
{
    if (saved.messages.isEmpty() || next.messages.size() != saved.messages.size())
        return std::nullopt;
    const ConversationMessage& before = saved.messages.last();
    const ConversationMessage& after = next.messages.last();
    if (before.status != ConversationMessageStatus::generating || after.text.size() <= before.text.size()
        || !after.text.startsWith(before.text))
        return std::nullopt;
    // A piece is stored as UTF-8 on its own: it may not begin or end inside a character.
    if (!before.text.isEmpty() && before.text.back().isHighSurrogate())
        return std::nullopt;
    if (after.text.back().isHighSurrogate())
        return std::nullopt;
    // With the old text put back, one comparison covers all other fields, including the status and
    // the update time. If it holds, "Hel" growing to "Hello" yields the piece "lo".
    AIConversation probe = next;
    probe.messages.last().text = before.text;
    if (!(probe == saved))
        return std::nullopt;
    return Piece {after.id, after.text.mid(before.text.size())};
}

void ConversationAnswerPieces::append(
    ConversationDatabase& database, const QByteArray& conversationID, qint64 sequence, const Piece& piece)
{
    Statement s(database,
        "INSERT INTO conversation_answer_pieces (conversation_id, sequence, message_id, text) VALUES (?, ?, ?, ?)");
    s.bindUtf8(1, conversationID);
    s.bindInt64(2, sequence);
    // The id has the same form as in the JSON, upper case without braces. Bind positions count
    // from 1, whereas the columns read in apply count from 0.
    s.bindText(3, piece.messageID.toString(QUuid::WithoutBraces).toUpper());
    s.bindText(4, piece.text);
    s.step();
}

int ConversationAnswerPieces::apply(
    ConversationDatabase& database, const QByteArray& conversationID, QList<ConversationMessage>& messages)
{
    if (!database.hasPieceTable())
        return 0;
    Statement s(database,
        "SELECT message_id, text FROM conversation_answer_pieces WHERE conversation_id = ? ORDER BY sequence");
    s.bindUtf8(1, conversationID);
    int applied = 0;
    while (s.step()) {
        const QUuid messageID = QUuid::fromString(s.columnText(0));
        // A piece whose message is not in the list is skipped and not counted.
        for (ConversationMessage& message : messages) {
            if (message.id == messageID) {
                message.text += s.columnText(1);
                ++applied;
                break;
            }
        }
    }
    return applied;
}

void ConversationAnswerPieces::remove(ConversationDatabase& database, const QByteArray& conversationID)
{
    if (!database.hasPieceTable())
        return;
    Statement s(database, "DELETE FROM conversation_answer_pieces WHERE conversation_id = ?");
    s.bindUtf8(1, conversationID);
    s.step();
}

QList<QByteArray> ConversationAnswerPieces::foldAll(ConversationDatabase& database)
{
    if (!database.hasPieceTable() || database.isReadOnly())
        return {};
    QList<QByteArray> ids;
    {
        Statement s(database, "SELECT DISTINCT conversation_id FROM conversation_answer_pieces");
        while (s.step())
            ids.append(s.columnUtf8(0));
    }
    // Read first, written after: SQLite ends a write transaction in which a read meets a
    // damaged page.
    QList<QPair<QByteArray, QByteArray>> folded;
    for (const QByteArray& id : std::as_const(ids)) {
        // Each conversation is read on its own, so unreadable data in one leaves its pieces stored
        // and the others still fold. Other errors end the whole run before anything is written.
        try {
            std::optional<QList<ConversationMessage>> messages;
            {
                Statement row(database, "SELECT messages FROM conversations WHERE id = ?");
                row.bindUtf8(1, id);
                if (!row.step())
                    continue;
                messages = ConversationDatabase::decodeMessages(row.columnData(0));
            }
            if (!messages)
                continue;
            apply(database, id, *messages);
            folded.append({id, ConversationMessage::encodeList(*messages)});
        } catch (const ConversationStoreError& error) {
            if (!error.isUnreadableData())
                throw;
        }
    }
    if (folded.isEmpty())
        return {};
    QList<QByteArray> written;
    // Row updates and piece deletions commit together for all conversations; a failure rolls
    // everything back and leaves by exception, so the ids returned are committed ones.
    database.withTransaction([&] {
        for (const auto& [id, messages] : std::as_const(folded)) {
            Statement update(database, "UPDATE conversations SET messages = ? WHERE id = ?");
            update.bindData(1, messages);
            update.bindUtf8(2, id);
            update.step();
            remove(database, id);
            written.append(id);
        }
    });
    return written;
}
