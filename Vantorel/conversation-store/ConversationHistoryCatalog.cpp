#include "conversation-store/ConversationHistoryCatalog.h"

#include <utility>

#include <QtGlobal>

#include "conversation-store/ConversationStoreError.h"

ConversationHistoryCatalog::ConversationHistoryCatalog(
    ConversationDatabase& database, const QString& path, Continuation from, std::function<void()> hold)
    : m_database(database)
    , m_sweep(std::make_unique<ConversationStartupSweep>(path, database.isReadOnly(), std::move(hold)))
    , m_writtenSinceOpen(std::move(from.written))
    , m_repaired(from.repaired)
{ }

std::optional<int> ConversationHistoryCatalog::settle(bool wait)
{
    if (!m_sweep || (!wait && !m_sweep->isDone()))
        return std::nullopt;
    ConversationStartupSweep::Result result = m_sweep->take();
    m_sweep.reset();
    const QSet<QByteArray> written = std::exchange(m_writtenSinceOpen, {});
    const QSet<QByteArray> changed = std::exchange(m_changedDuringSweep, {});
    auto* swept = std::get_if<ConversationSearchIndexReader::Sweep>(&result);
    std::optional<int> unreadable;
    try {
        // The answers of this run's own writes may be generating for real; the rest were
        // left by a run that ended.
        QStringList interrupted;
        if (m_repaired) {
            // Rows carried over from a file whose answers were all repaired already.
        } else if (swept) {
            for (const QString& id : std::as_const(swept->interrupted)) {
                if (!written.contains(id.toUtf8()))
                    interrupted.append(id);
            }
        } else {
            interrupted = m_database.storedIds();
            interrupted.removeIf([&](const QString& id) { return written.contains(id.toUtf8()); });
        }
        const int skipped = m_database.repairInterruptedMessages(interrupted);
        if (!swept)
            unreadable = skipped;
        m_repaired = true;
    } catch (const ConversationStoreError& error) {
        // The rows are intact; an answer left streaming keeps that state until a later start
        // can write (a full disk, a file another process holds). History still opens.
        qWarning("ConversationStore: interrupted answers stay as they are for now: %s", error.what());
    }
    if (!swept)
        return unreadable;
    try {
        m_indexReader = std::make_unique<ConversationSearchIndexReader>(m_database);
        ConversationSearchIndex index = std::move(swept->index);
        // Catch up with what this run changed while the sweep read: rows written or removed
        // one by one, and rows a purge or a deletion of all took.
        const QStringList stored = m_database.storedIds();
        QSet<QByteArray> present;
        for (const QString& id : stored)
            present.insert(id.toUtf8());
        index.retainOnly(present);
        for (const QByteArray& id : changed)
            m_indexReader->refresh(index, id);
        m_index = std::move(index);
    } catch (const ConversationStoreError& error) {
        qWarning("ConversationStore: history is searched without its index: %s", error.what());
        m_index.reset();
        m_indexReader.reset();
    }
    return unreadable;
}

void ConversationHistoryCatalog::repairAsRead(const QByteArray& id, QList<ConversationMessage>& messages)
{
    // Once the sweep is settled it has repaired every row; an answer this run wrote may be
    // generating for real.
    if (!m_sweep || m_repaired || m_writtenSinceOpen.contains(id) || !ConversationDatabase::markInterrupted(messages)
        || m_database.isReadOnly())
        return;
    try {
        m_database.repairInterruptedMessages(QStringList {QString::fromUtf8(id)});
    } catch (const ConversationStoreError& error) {
        qWarning("ConversationStore: an interrupted answer stays as it is for now: %s", error.what());
    }
}

void ConversationHistoryCatalog::noteWritten(const QByteArray& id)
{
    if (m_sweep)
        m_writtenSinceOpen.insert(id);
    noteChanged(id);
}

void ConversationHistoryCatalog::noteChanged(const QByteArray& id)
{
    if (m_sweep) {
        m_changedDuringSweep.insert(id);
        return;
    }
    if (!m_index)
        return;
    try {
        m_indexReader->refresh(*m_index, id);
    } catch (const ConversationStoreError& error) {
        qWarning("ConversationStore: history is searched without its index: %s", error.what());
        m_index.reset();
    }
}

void ConversationHistoryCatalog::noteStreamed(const QByteArray& id, const AIConversation& conversation)
{
    // While the sweep reads, the row is caught up as it is; the next piece brings the rest.
    if (m_sweep || !m_index)
        return;
    // The texts the search condition reads: title, source text, and each message's text.
    QList<QByteArray> texts {conversation.title.toUtf8(), conversation.sourceText.toUtf8()};
    for (const ConversationMessage& message : conversation.messages)
        texts.append(message.text.toUtf8());
    m_index->upsert(ConversationSearchIndex::makeEntry(id, conversation.updatedAt, texts));
}

void ConversationHistoryCatalog::noteRemoved(const QByteArray& id)
{
    if (m_sweep)
        m_changedDuringSweep.insert(id);
    else if (m_index)
        m_index->remove(id);
}

void ConversationHistoryCatalog::noteOnlyKept(const QSet<QByteArray>& kept)
{
    // A sweep still reading catches up with the file's rows when it is settled.
    if (m_index)
        m_index->retainOnly(kept);
}

std::optional<QList<QByteArray>> ConversationHistoryCatalog::page(
    const QString& trimmed, const QString& pattern, std::optional<int> limit, int offset)
{
    if (!m_index || !m_index->isUsable())
        return std::nullopt;
    QByteArray needle;
    if (!trimmed.isEmpty()) {
        const std::optional<QByteArray> folded = ConversationSearchIndex::needle(trimmed);
        if (!folded)
            return std::nullopt;
        needle = *folded;
    }
    return m_index->page(
        needle, limit, offset, [&](const QByteArray& id) { return m_indexReader->matchesExactly(id, pattern); });
}

void ConversationHistoryCatalog::dropIndex()
{
    m_index.reset();
}
