#pragma once

#include <atomic>
#include <optional>

#include <QByteArray>
#include <QStringList>

#include "conversation-store/ConversationDatabase.h"
#include "conversation-store/ConversationSearchIndex.h"

// Reads the search index's entries from the history file, with the very expressions of the
// store's search query, so that the index holds what the query compares.
class ConversationSearchIndexReader {
public:
    explicit ConversationSearchIndexReader(ConversationDatabase& database);

    struct Sweep {
        ConversationSearchIndex index;
        // Rows whose messages still hold an answer marked generating.
        QStringList interrupted;
    };
    // Every row, in one read of the file; none when `stop` was set on the way. Throws
    // ConversationStoreError when the file cannot be read.
    std::optional<Sweep> readAll(const std::atomic<bool>& stop);
    // Brings one row's entry in `index` up to date with the file: replaced, or removed when
    // the row is gone.
    void refresh(ConversationSearchIndex& index, const QByteArray& id);
    // The store's own search condition for one row.
    bool matchesExactly(const QByteArray& id, const QString& pattern);

private:
    using Statement = ConversationDatabase::Statement;
    // Fills the entry of the current row of `row` (id, updated_at, title, source_text,
    // messages); false when the row's order is not one the index can keep.
    bool entryOfRow(const Statement& row, ConversationSearchIndex::Entry& entry);

    ConversationDatabase& m_database;
    Statement m_messageTexts;
};
