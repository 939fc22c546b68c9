#pragma once

#include <optional>
#include <vector>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>  // std::coroutine_handle; moc cannot read <coroutine> itself

#include "conversation-store/ConversationSummary.h"

class ConversationDesk;

// The conversation history as the status menu and the history browser reach it: through the
// conversation desk, which holds the store, every open conversation and the one queue of
// pending saves. A page is read after the saves queued before it; a deletion stops and closes
// whatever shows the conversation first, so nothing written later brings it back. Requests
// made before the desk is attached (the store still opening) wait for it; the service resumes
// every waiting request itself, when the desk comes or when the service goes, so no request is
// left waiting.
class ConversationHistoryService : public QObject {
    Q_OBJECT
public:
    explicit ConversationHistoryService(QObject* parent = nullptr);
    ~ConversationHistoryService() override;

    // From now on every request goes to `desk`, the one the application built.
    void attach(ConversationDesk* desk);

    // One page of the history list; throws when history cannot be read.
    static QCoro::Task<QList<ConversationSummary>> page(
        QPointer<ConversationHistoryService> self, QString query, int limit, int offset);
    // Deletes one conversation, or every one without an id; throws when the deletion failed.
    static QCoro::Task<> remove(QPointer<ConversationHistoryService> self, std::optional<QUuid> id);

    // How many requests wait for the desk.
    [[nodiscard]] int waitingRequests() const { return int(m_waiting.size()); }

private:
    // Suspends a request until attach() or the destructor resumes it; ready at once when the
    // desk was attached already or the service is closing.
    class DeskAttached {
    public:
        explicit DeskAttached(ConversationHistoryService& service)
            : m_service(service)
        { }
        [[nodiscard]] bool await_ready() const noexcept { return m_service.m_attached || m_service.m_closed; }
        void await_suspend(std::coroutine_handle<> waiting) { m_service.m_waiting.push_back(waiting); }
        void await_resume() const noexcept { }

    private:
        ConversationHistoryService& m_service;
    };

    static QCoro::Task<QPointer<ConversationDesk>> desk(QPointer<ConversationHistoryService> self);
    void resumeWaiting();

    QPointer<ConversationDesk> m_desk;
    bool m_attached = false;
    bool m_closed = false;
    std::vector<std::coroutine_handle<>> m_waiting;
};
