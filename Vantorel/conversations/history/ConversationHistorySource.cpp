/*
 * Gives the history lists one shared store, opened on first use and kept in m_store. page() and
 * remove() both await store() and then run their query on what it returns. While one call opens
 * the store, m_opening makes other calls wait for storeOpened, which is emitted on success, on
 * failure and when useStore() supplies a store. The coroutines are static and take a QPointer
 * because the object can be destroyed while they are suspended.
 */
#include "conversations/history/ConversationHistorySource.h"

#include <QCoro/QCoroSignal>

#include "conversation-store/ConversationStore.h"
#include "conversation-store/ConversationStoreError.h"
#include "shell/PreferenceMigration.h"

ConversationHistorySource::ConversationHistorySource(QString directory, QObject* parent)
    : QObject(parent)
    , m_directory(directory.isEmpty() ? conversationStorageDirectory() : std::move(directory))
{ }

ConversationHistorySource::~ConversationHistorySource() = default;

QString ConversationHistorySource::directory() const
{
    return m_directory;
}

void ConversationHistorySource::useStore(std::shared_ptr<ConversationStore> store)
{
    if (!store)
        return;
    m_store = std::move(store);
    if (m_opening) {
        // A store still opening here is dropped when it arrives.
        m_opening = false;
        // m_store is set before the signal, so a waiting store() call that resumes finds it.
        emit storeOpened();
    }
}

QCoro::Task<std::shared_ptr<ConversationStore>> ConversationHistorySource::store(
    QPointer<ConversationHistorySource> self)
{
    // Checked again after each wake, since a failed open emits the signal too: the first waiter to
    // resume then opens the store itself and the rest wait for that.
    while (self && !self->m_store && self->m_opening) {
        auto opened = qCoro(self.data(), &ConversationHistorySource::storeOpened);
        co_await std::move(opened);
    }
    if (!self)
        throw ConversationStoreError::database(QStringLiteral("closed"));
    if (self->m_store)
        co_return self->m_store;
    self->m_opening = true;
    std::shared_ptr<ConversationStore> opened;
    try {
        QCoro::Task<std::shared_ptr<ConversationStore>> opening = ConversationStore::open(self->m_directory);
        opened = co_await std::move(opening);
    } catch (...) {
        // The flag must be cleared before the signal, or the waiters would go back to waiting for
        // an open that has ended.
        if (self) {
            self->m_opening = false;
            emit self->storeOpened();
        }
        throw;
    }
    if (!self)
        throw ConversationStoreError::database(QStringLiteral("closed"));
    if (self->m_store)
        co_return self->m_store;  // the conversations' store was handed over meanwhile
    self->m_store = opened;
    self->m_opening = false;
    emit self->storeOpened();
    co_return opened;
}

QCoro::Task<QList<ConversationSummary>> ConversationHistorySource::page(
    QPointer<ConversationHistorySource> self, QString query, int limit, int offset)
{
    QCoro::Task<std::shared_ptr<ConversationStore>> opening = store(self);
    // This shared pointer keeps the store alive through the query even if useStore() replaces
    // m_store meanwhile.
    const std::shared_ptr<ConversationStore> history = co_await std::move(opening);
    QCoro::Task<QList<ConversationSummary>> listing = history->run(
        [query, limit, offset](ConversationStore& s) { return s.summaries(query, limit, offset); });
    co_return co_await std::move(listing);
}

QCoro::Task<> ConversationHistorySource::remove(QPointer<ConversationHistorySource> self, std::optional<QUuid> id)
{
    QCoro::Task<std::shared_ptr<ConversationStore>> opening = store(self);
    const std::shared_ptr<ConversationStore> history = co_await std::move(opening);
    QCoro::Task<> removing = history->run([id](ConversationStore& s) {
        if (id)
            s.remove(*id);
        else
            s.deleteAll({});
    });
    co_await std::move(removing);
}
