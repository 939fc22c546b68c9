#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include "conversation-store/ConversationSummary.h"

class ConversationStore;

// The history file as the status menu and the history browser read it, until the conversation
// coordinator owns the store: opens the store on its first use (on the store's own thread),
// then runs each page load and deletion there.
class ConversationHistorySource : public QObject {
    Q_OBJECT
public:
    // `directory` empty: the conversation storage folder.
    explicit ConversationHistorySource(QString directory = {}, QObject* parent = nullptr);
    ~ConversationHistorySource() override;

    // One page of the history list; throws ConversationStoreError when history cannot be read.
    static QCoro::Task<QList<ConversationSummary>> page(
        QPointer<ConversationHistorySource> self, QString query, int limit, int offset);
    // Deletes one conversation, or every one without an id.
    static QCoro::Task<> remove(QPointer<ConversationHistorySource> self, std::optional<QUuid> id);
    QString directory() const;
    // From now on the lists read and delete through `store`, the one the conversations write
    // (so its search index sees their saves); a store opened here earlier is let go.
    void useStore(std::shared_ptr<ConversationStore> store);

signals:
    void storeOpened();

private:
    static QCoro::Task<std::shared_ptr<ConversationStore>> store(QPointer<ConversationHistorySource> self);

    QString m_directory;
    std::shared_ptr<ConversationStore> m_store;
    bool m_opening = false;
};
