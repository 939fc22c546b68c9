#include "conversations/coordinator/ConversationHistoryService.h"

#include <QCoro/QCoroFuture>

#include "ai/AIError.h"
#include "conversations/coordinator/ConversationDesk.h"

ConversationHistoryService::ConversationHistoryService(QObject* parent)
    : QObject(parent)
{ }

ConversationHistoryService::~ConversationHistoryService()
{
    // Requests still waiting for the desk end now, with an error.
    m_closed = true;
    resumeWaiting();
}

void ConversationHistoryService::attach(ConversationDesk* desk)
{
    m_desk = desk;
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

QCoro::Task<QPointer<ConversationDesk>> ConversationHistoryService::desk(QPointer<ConversationHistoryService> self)
{
    if (self)
        co_await DeskAttached(*self);
    // After the destructor resumed a request `self` still points at the closing service.
    if (!self || self->m_closed || !self->m_desk)
        throw AIError::localized(QStringLiteral("暂时无法读取会话"));
    // A copy: QCoro moves from a non-const lvalue handed to co_return, which would clear
    // m_desk and fail every later request.
    const QPointer<ConversationDesk> attached = self->m_desk;
    co_return attached;
}

QCoro::Task<QList<ConversationSummary>> ConversationHistoryService::page(
    QPointer<ConversationHistoryService> self, QString query, int limit, int offset)
{
    QCoro::Task<QPointer<ConversationDesk>> waiting = desk(self);
    const QPointer<ConversationDesk> desk = co_await std::move(waiting);
    QCoro::Task<QList<ConversationSummary>> listing = ConversationDesk::historyPage(
        desk, std::move(query), limit, offset);
    co_return co_await std::move(listing);
}

QCoro::Task<> ConversationHistoryService::remove(QPointer<ConversationHistoryService> self, std::optional<QUuid> id)
{
    QCoro::Task<QPointer<ConversationDesk>> waiting = desk(self);
    const QPointer<ConversationDesk> desk = co_await std::move(waiting);
    if (!desk)
        throw AIError::localized(QStringLiteral("暂时无法读取会话"));
    QFuture<void> deletion = desk->deleteConversations(id);
    co_await deletion;
    // Awaiting a future does not hand on its error; reading it does.
    deletion.waitForFinished();
}
