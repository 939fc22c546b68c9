#pragma once

#include <functional>
#include <optional>

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include "conversation-store/ConversationPinState.h"

class QTimer;

// Saves the desktop state (frame and reading position) of an owner's reading cards: at once
// when a card opens, 300 ms after the last move, resize or scroll of a card, and every card
// before quitting. Writes run one after the other; flush() returns once every write pending at
// the call (and any queued while it waits) has finished.
//
// A failed write is reported through failure() until that card's state is written again or the
// card goes away, so one failure never stays in every later status line.
class ReadingCardStateSaver : public QObject {
    Q_OBJECT
public:
    static constexpr int kDebounceMs = 300;

    // The card's current state; none when there is no such card (any more).
    using StateProvider = std::function<std::optional<ConversationPinState>(const QUuid& conversationID)>;
    // Stores one state; throws its failure. Must not capture anything the saver outlives.
    using Writer = std::function<QCoro::Task<>(ConversationPinState state)>;

    ReadingCardStateSaver(StateProvider stateOf, Writer write, QObject* parent = nullptr);
    ~ReadingCardStateSaver() override;

    // Whether states are saved at all (history saving); on when unset.
    std::function<bool()> isSavingEnabled;
    // The standing failure changed.
    std::function<void()> onFailureChanged;

    // A card moved, was resized or scrolled: its state is written 300 ms after the last call.
    // Nothing while quitting or with saving off.
    void schedule(const QUuid& conversationID);
    // Writes the card's state now, dropping its pending delay.
    void persist(const QUuid& conversationID);
    // Drops the card's pending delay and its standing failure (the card closed).
    void cancel(const QUuid& conversationID);
    bool isScheduled(const QUuid& conversationID) const { return m_timers.contains(conversationID); }
    bool hasPendingWork() const;

    // From now on nothing is scheduled any more.
    void prepareForTermination() { m_preparingForTermination = true; }
    // The termination did not happen: scheduling goes on.
    void cancelTermination() { m_preparingForTermination = false; }
    bool isPreparingForTermination() const { return m_preparingForTermination; }

    // Writes the state of every card in `openCards` (their delays dropped) and waits until no
    // write is left.
    QCoro::Task<> flush(QList<QUuid> openCards);
    // Waits until no write is left.
    QCoro::Task<> waitUntilQuiet();

    // The description of the latest failed write that has not been made good.
    std::optional<QString> failure() const;

private:
    static QCoro::Task<> runWrite(QPointer<ReadingCardStateSaver> saver, Writer write, ConversationPinState state,
        std::optional<QFuture<void>> previous, quint64 revision);
    void enqueue(const ConversationPinState& state);
    void recordOutcome(const QUuid& conversationID, quint64 revision, const std::optional<QString>& failure);
    bool savingEnabled() const { return !isSavingEnabled || isSavingEnabled(); }

    const StateProvider m_stateOf;
    const Writer m_write;
    QHash<QUuid, QTimer*> m_timers;
    std::optional<QFuture<void>> m_lastWrite;
    quint64 m_revision = 0;
    struct Failure {
        QString description;
        quint64 revision = 0;
    };
    QHash<QUuid, Failure> m_failures;
    QHash<QUuid, quint64> m_lastWriteRevision;
    bool m_preparingForTermination = false;
};
