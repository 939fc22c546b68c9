#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include "conversation-store/AIConversation.h"
#include "conversation-store/ConversationDatabase.h"
#include "conversation-store/ConversationMessage.h"
#include "conversation-store/ConversationSearchIndex.h"
#include "conversation-store/ConversationSearchIndexReader.h"
#include "conversation-store/ConversationStartupSweep.h"

// What the store knows about its rows beside the rows themselves: the start-up sweep that
// reads every row once on a thread of its own, the search index it builds, and the
// reconciliation of both with what this run writes meanwhile (a row written by this run may be
// generating for real; a row written or removed while the sweep read may be missing from its
// index). Lives on the store's thread, beside the store's connection.
class ConversationHistoryCatalog {
public:
    // What a catalog hands on to the one that follows it on a rebuilt file: whether the
    // answers a previous run left generating are all repaired, and the rows this run wrote.
    struct Continuation {
        bool repaired = false;
        QSet<QByteArray> written;
    };

    // Starts the sweep of the file at `path`, which `database` has open; `hold` as
    // ConversationStartupSweep's.
    ConversationHistoryCatalog(
        ConversationDatabase& database, const QString& path, Continuation from, std::function<void()> hold = {});
    ConversationHistoryCatalog(const ConversationHistoryCatalog&) = delete;
    ConversationHistoryCatalog& operator=(const ConversationHistoryCatalog&) = delete;

    // Takes the sweep's result once it is there (or, with `wait`, waits for it): repairs the
    // answers a previous run left generating and installs the index, caught up with this
    // run's changes. When the sweep could not read the file the rows are repaired one by one
    // instead, and the count of rows that could not be read is the answer.
    std::optional<int> settle(bool wait);
    // The finished sweep found the file damaged; nothing is settled yet (the store sets the
    // file aside first, or settles as usual when it cannot).
    bool sweepFoundDamage() const { return m_sweep && m_sweep->foundDamage(); }
    void waitForSweep()
    {
        if (m_sweep)
            m_sweep->wait();
    }
    Continuation continuation() const { return {!m_sweep && m_repaired, m_writtenSinceOpen}; }
    // A row just read in full: while the sweep has not yet repaired it, an answer a previous
    // run left generating is marked interrupted in `messages` and in the file.
    void repairAsRead(const QByteArray& id, QList<ConversationMessage>& messages);

    void noteWritten(const QByteArray& id);
    // A row whose text changed without being this run's own (its answer may still be one a
    // previous run left generating): only the index follows it.
    void noteChanged(const QByteArray& id);
    // The row `id` keeps an older text of `conversation`, whose streaming answer's newest text
    // is stored beside it: the index follows the conversation's texts (once it is built).
    void noteStreamed(const QByteArray& id, const AIConversation& conversation);
    void noteRemoved(const QByteArray& id);
    // Every row but `kept` was removed at once.
    void noteOnlyKept(const QSet<QByteArray>& kept);

    // The ids of one page of the list, newest first, whose texts hold `trimmed` (matching
    // `pattern`, the store's search pattern, exactly); none when the index cannot answer.
    std::optional<QList<QByteArray>> page(
        const QString& trimmed, const QString& pattern, std::optional<int> limit, int offset);
    // The index missed a change: the list is read without it from now on.
    void dropIndex();

private:
    ConversationDatabase& m_database;
    std::unique_ptr<ConversationStartupSweep> m_sweep;
    // Until the sweep is settled: the rows written by this run (whose answers may be
    // generating for real) and the ids written or removed, which the swept index may miss.
    QSet<QByteArray> m_writtenSinceOpen;
    QSet<QByteArray> m_changedDuringSweep;
    // Every answer a previous run left generating is repaired (or was never there).
    bool m_repaired = false;
    std::optional<ConversationSearchIndex> m_index;
    std::unique_ptr<ConversationSearchIndexReader> m_indexReader;
};
