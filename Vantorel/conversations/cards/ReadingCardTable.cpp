/*
 * Keeps cards by conversation id through weak pointers, so an entry can outlast its card. The
 * listings skip such entries, and closing works on weak copies.
 */
#include "conversations/cards/ReadingCardTable.h"

bool ReadingCardTable::remove(const QUuid& conversationID, const QWidget* card)
{
    const auto found = m_cards.constFind(conversationID);
    // A card that closes after another took its place must not remove its successor, so the entry
    // goes only when it holds this very card.
    if (found == m_cards.cend() || found->data() != card)
        return false;
    m_cards.erase(found);
    return true;
}

QWidget* ReadingCardTable::take(const QUuid& conversationID)
{
    return m_cards.take(conversationID).data();
}

QList<QUuid> ReadingCardTable::conversationIDs() const
{
    QList<QUuid> ids;
    for (auto it = m_cards.cbegin(); it != m_cards.cend(); ++it) {
        if (it.value())
            ids.append(it.key());
    }
    return ids;
}

QList<QWidget*> ReadingCardTable::cards() const
{
    QList<QWidget*> list;
    for (const QPointer<QWidget>& card : m_cards) {
        if (card)
            list.append(card.data());
    }
    return list;
}

void ReadingCardTable::closeAll()
{
    // A copy, held weakly: a close removes entries and may delete other cards.
    QList<QPointer<QWidget>> snapshot;
    for (QWidget* card : cards())
        snapshot.append(card);
    for (const QPointer<QWidget>& card : snapshot) {
        if (card)
            card->close();
    }
}
