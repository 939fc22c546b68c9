/*
 * Delays and writes card states with one single-shot timer per conversation. A map entry stands
 * for a pending write: persisting and cancelling both take it out. The state is asked for at the
 * moment of writing, not when the delay began.
 */
#include "conversations/cards/ReadingCardStateSaver.h"

#include <QPointer>
#include <QTimer>

ReadingCardStateSaver::ReadingCardStateSaver(StateProvider stateOf, Writer write, QObject* parent)
    : QObject(parent)
    , m_stateOf(std::move(stateOf))
    , m_write(std::move(write))
{ }

ReadingCardStateSaver::~ReadingCardStateSaver() = default;

void ReadingCardStateSaver::schedule(const QUuid& conversationID)
{
    if (m_preparingForTermination || !savingEnabled())
        return;
    QTimer* timer = m_timers.value(conversationID);
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(kDebounceMs);
        const QPointer<ReadingCardStateSaver> saver(this);
        connect(timer, &QTimer::timeout, this, [saver, conversationID] {
            if (saver)
                saver->persist(conversationID);
        });
        m_timers.insert(conversationID, timer);
    }
    // Starting a running timer restarts it: calls at 0 and 200 ms give one write at about 500 ms.
    timer->start();
}

void ReadingCardStateSaver::dropTimer(const QUuid& conversationID)
{
    if (QTimer* timer = m_timers.take(conversationID)) {
        timer->stop();
        // Deleted later because persist() can run inside this very timer's timeout signal.
        timer->deleteLater();
    }
}

void ReadingCardStateSaver::persist(const QUuid& conversationID)
{
    dropTimer(conversationID);
    if (!savingEnabled())
        return;
    if (const std::optional<ConversationPinState> state = m_stateOf(conversationID))
        m_write(*state);
}

void ReadingCardStateSaver::cancel(const QUuid& conversationID)
{
    dropTimer(conversationID);
}

void ReadingCardStateSaver::cancelAll()
{
    // keys() returns a copy, so dropTimer() can remove entries during the loop.
    for (const QUuid& id : m_timers.keys())
        dropTimer(id);
}

void ReadingCardStateSaver::flush(const QList<QUuid>& openCards)
{
    for (const QUuid& id : openCards)
        persist(id);
}
