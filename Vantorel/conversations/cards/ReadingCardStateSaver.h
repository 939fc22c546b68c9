#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include "conversation-store/ConversationPinState.h"

class QTimer;

// Decides when the desktop state (frame and reading position) of the desk's reading cards is
// written: at once when a card opens, 300 ms after the last move, resize or scroll of a card,
// and every card before quitting. It keeps no queue of its own: each state goes to the writer,
// which queues it with the conversations' other store jobs, in order, and reports a failure
// where they report theirs.
class ReadingCardStateSaver : public QObject {
    Q_OBJECT
public:
    static constexpr int kDebounceMs = 300;

    // The card's current state; none when there is no such card (any more).
    using StateProvider = std::function<std::optional<ConversationPinState>(const QUuid& conversationID)>;
    // Queues one state to be stored. Must not capture anything the saver outlives.
    using Writer = std::function<void(ConversationPinState state)>;

    ReadingCardStateSaver(StateProvider stateOf, Writer write, QObject* parent = nullptr);
    ~ReadingCardStateSaver() override;

    // Whether states are saved at all (history saving); on when unset.
    std::function<bool()> isSavingEnabled;

    // A card moved, was resized or scrolled: its state is written 300 ms after the last call.
    // Nothing while quitting or with saving off.
    void schedule(const QUuid& conversationID);
    // Writes the card's state now, dropping its pending delay.
    void persist(const QUuid& conversationID);
    // Drops the card's pending delay (the card closed, or its conversation went).
    void cancel(const QUuid& conversationID);
    // Drops every pending delay (history saving was switched off).
    void cancelAll();
    bool isScheduled(const QUuid& conversationID) const { return m_timers.contains(conversationID); }
    // Whether a delayed write is still to come.
    bool hasPendingWork() const { return !m_timers.isEmpty(); }

    // From now on nothing is scheduled any more.
    void prepareForTermination() { m_preparingForTermination = true; }
    // The termination did not happen: scheduling goes on.
    void cancelTermination() { m_preparingForTermination = false; }
    bool isPreparingForTermination() const { return m_preparingForTermination; }

    // Writes the state of every card in `openCards` now, their delays dropped.
    void flush(const QList<QUuid>& openCards);

private:
    void dropTimer(const QUuid& conversationID);
    bool savingEnabled() const { return !isSavingEnabled || isSavingEnabled(); }

    const StateProvider m_stateOf;
    const Writer m_write;
    QHash<QUuid, QTimer*> m_timers;
    bool m_preparingForTermination = false;
};
