#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include "conversation-store/ConversationSummary.h"

class ConversationCoordinator;

// The conversation history as the status menu and the history browser reach it: through the
// owning conversation coordinator, which holds the store, every open window and every pending
// save. A page is read after the saves queued before it; a deletion stops and closes whatever
// shows the conversation first, so nothing written later brings it back. Requests made before
// the coordinator is attached (the store still opening) wait for it.
class ConversationHistoryService : public QObject {
    Q_OBJECT
public:
    explicit ConversationHistoryService(QObject* parent = nullptr);
    ~ConversationHistoryService() override;

    // From now on every request goes to `owner`, the coordinator the application built.
    void attach(ConversationCoordinator* owner);

    // One page of the history list; throws when history cannot be read.
    static QCoro::Task<QList<ConversationSummary>> page(
        QPointer<ConversationHistoryService> self, QString query, int limit, int offset);
    // Deletes one conversation, or every one without an id; throws when the deletion failed.
    static QCoro::Task<> remove(QPointer<ConversationHistoryService> self, std::optional<QUuid> id);

signals:
    void ownerChanged();

private:
    static QCoro::Task<QPointer<ConversationCoordinator>> owner(QPointer<ConversationHistoryService> self);

    QPointer<ConversationCoordinator> m_owner;
    bool m_closed = false;
};
