/*
 * Turns database rows into index entries, either for the whole table in one sweep or for one row
 * after a change. Both ways go through entryOfRow, which takes the columns in the order kRows
 * selects them and reads the message texts with a second, reused statement. A row whose order the
 * index cannot keep makes the whole index unusable rather than being left out unnoticed.
 */
#include "conversation-store/ConversationSearchIndexReader.h"

#include <algorithm>

#include <sqlite3.h>

#include "conversation-store/ConversationSearchCondition.h"

namespace {

// The message texts as the search condition reads them, one per row; a NULL where it finds none.
const char* const kMessageTexts =
    "SELECT json_extract(CASE WHEN message.type = 'object' THEN message.value ELSE '{}' END, '$.text')\n"
    "FROM json_each(CASE WHEN json_valid(CAST(?1 AS TEXT)) THEN CAST(?1 AS TEXT) ELSE '[]' END) AS message";

const char* const kRows = "SELECT id, updated_at, title, source_text, messages FROM conversations";

}  // namespace

ConversationSearchIndexReader::ConversationSearchIndexReader(ConversationDatabase& database)
    : m_database(database)
    , m_messageTexts(database, kMessageTexts)
{ }

bool ConversationSearchIndexReader::entryOfRow(const Statement& row, ConversationSearchIndex::Entry& entry)
{
    // The type is asked before the value is read, because SQLite leaves it undefined once a column
    // has been converted.
    const int updatedType = row.columnType(1);
    if (row.columnType(0) != SQLITE_TEXT || (updatedType != SQLITE_FLOAT && updatedType != SQLITE_INTEGER))
        return false;
    QList<QByteArray> texts {row.columnUtf8(2), row.columnUtf8(3)};
    // The statement is shared by all rows and still stands at the end of the previous one; SQLite
    // takes new bindings only after a reset.
    m_messageTexts.reset();
    m_messageTexts.bindColumnValue(1, row, 4);
    while (m_messageTexts.step())
        texts.append(m_messageTexts.columnUtf8(0));
    entry = ConversationSearchIndex::makeEntry(row.columnUtf8(0), row.columnDouble(1), texts);
    return true;
}

std::optional<ConversationSearchIndexReader::Sweep> ConversationSearchIndexReader::readAll(
    const std::atomic<bool>& stop)
{
    Sweep sweep;
    std::vector<ConversationSearchIndex::Entry> entries;
    Statement rows(m_database, kRows);
    while (rows.step()) {
        if (stop.load(std::memory_order_relaxed))
            return std::nullopt;
        ConversationSearchIndex::Entry entry;
        // The sweep goes on although the index is lost, since the rows that follow may still hold
        // interrupted answers.
        if (!entryOfRow(rows, entry)) {
            sweep.index.setUnusable();
            continue;
        }
        // Only a row that names the state at all can hold an answer left generating.
        const QByteArray messages = rows.columnData(4);
        // The byte search is a cheap filter that spares most decoding. The word may also stand in
        // a message's text, so the decoded status decides.
        if (messages.contains("generating")) {
            const auto decoded = ConversationDatabase::decodeMessages(messages);
            const auto generating = [](const ConversationMessage& m) {
                return m.status == ConversationMessageStatus::generating;
            };
            if (decoded && std::any_of(decoded->begin(), decoded->end(), generating))
                sweep.interrupted.append(QString::fromUtf8(entry.id));
        }
        entries.push_back(std::move(entry));
    }
    sweep.index.assign(std::move(entries));
    return sweep;
}

void ConversationSearchIndexReader::refresh(ConversationSearchIndex& index, const QByteArray& id)
{
    Statement row(m_database, (QByteArray(kRows) + " WHERE id = ?").constData());
    row.bindUtf8(1, id);
    // No row means the conversation was deleted, so its entry goes too.
    if (!row.step()) {
        index.remove(id);
        return;
    }
    ConversationSearchIndex::Entry entry;
    if (entryOfRow(row, entry))
        index.upsert(std::move(entry));
    else
        index.setUnusable();
}

bool ConversationSearchIndexReader::matchesExactly(const QByteArray& id, const QString& pattern)
{
    Statement row(m_database,
        (QByteArray("SELECT 1 FROM conversations WHERE id = ? AND (") + kSearchCondition + ")").constData());
    // AND binds tighter than OR, so without the parentheses a match in some other row would
    // satisfy the condition. The id takes position 1 and the pattern positions 2 to 4.
    row.bindUtf8(1, id);
    for (int position = 2; position <= 4; ++position)
        row.bindText(position, pattern);
    return row.step();
}
