#include "conversations/coordinator/ConversationHistoryService.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>

#include "ai/AIError.h"
#include "conversations/coordinator/ConversationCoordinator.h"

ConversationHistoryService::ConversationHistoryService(QObject* parent)
    : QObject(parent)
{ }

ConversationHistoryService::~ConversationHistoryService()
{
    // Requests still waiting for an owner end with an error.
    m_closed = true;
    emit ownerChanged();
}

void ConversationHistoryService::attach(ConversationCoordinator* owner)
{
    m_owner = owner;
    emit ownerChanged();
}

QCoro::Task<QPointer<ConversationCoordinator>> ConversationHistoryService::owner(
    QPointer<ConversationHistoryService> self)
{
    while (self && !self->m_closed && !self->m_owner) {
        auto attached = qCoro(self.data(), &ConversationHistoryService::ownerChanged);
        co_await std::move(attached);
    }
    if (!self || self->m_closed || !self->m_owner)
        throw AIError::localized(QStringLiteral("暂时无法读取会话"));
    // A copy: QCoro moves from a non-const lvalue handed to co_return, which would clear
    // m_owner and leave every later request waiting for an owner that never comes.
    const QPointer<ConversationCoordinator> attached = self->m_owner;
    co_return attached;
}

QCoro::Task<QList<ConversationSummary>> ConversationHistoryService::page(
    QPointer<ConversationHistoryService> self, QString query, int limit, int offset)
{
    QCoro::Task<QPointer<ConversationCoordinator>> waiting = owner(self);
    const QPointer<ConversationCoordinator> coordinator = co_await std::move(waiting);
    QCoro::Task<QList<ConversationSummary>> listing = ConversationCoordinator::historyPage(
        coordinator, std::move(query), limit, offset);
    co_return co_await std::move(listing);
}

QCoro::Task<> ConversationHistoryService::remove(QPointer<ConversationHistoryService> self, std::optional<QUuid> id)
{
    QCoro::Task<QPointer<ConversationCoordinator>> waiting = owner(self);
    const QPointer<ConversationCoordinator> coordinator = co_await std::move(waiting);
    if (!coordinator)
        throw AIError::localized(QStringLiteral("暂时无法读取会话"));
    QFuture<void> deletion = coordinator->deleteConversations(id);
    co_await deletion;
    // Awaiting a future does not hand on its error; reading it does.
    deletion.waitForFinished();
}
