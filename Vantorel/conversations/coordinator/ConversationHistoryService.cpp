#include "conversations/coordinator/ConversationHistoryService.h"

#include <QCoro/QCoroFuture>

#include "ai/AIError.h"
#include "conversations/coordinator/ConversationCoordinator.h"

ConversationHistoryService::ConversationHistoryService(QObject* parent)
    : QObject(parent)
{ }

ConversationHistoryService::~ConversationHistoryService()
{
    // Requests still waiting for a coordinator end now, with an error.
    m_closed = true;
    resumeWaiting();
}

void ConversationHistoryService::attach(ConversationCoordinator* owner)
{
    m_owner = owner;
    m_attached = true;
    resumeWaiting();
}

void ConversationHistoryService::resumeWaiting()
{
    // A resumed request may queue nothing new here (the service is attached or closing), but
    // it runs arbitrary code; take the list first.
    std::vector<std::coroutine_handle<>> waiting;
    waiting.swap(m_waiting);
    for (const std::coroutine_handle<> request : waiting)
        request.resume();
}

QCoro::Task<QPointer<ConversationCoordinator>> ConversationHistoryService::owner(
    QPointer<ConversationHistoryService> self)
{
    if (self)
        co_await OwnerAttached(*self);
    // After the destructor resumed a request `self` still points at the closing service.
    if (!self || self->m_closed || !self->m_owner)
        throw AIError::localized(QStringLiteral("暂时无法读取会话"));
    // A copy: QCoro moves from a non-const lvalue handed to co_return, which would clear
    // m_owner and fail every later request.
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
