#pragma once

#include <QList>
#include <QMap>
#include <QPointer>
#include <QUuid>
#include <QWidget>

// The reading cards an owner holds, one per conversation id. A card's close handler takes it
// out of the table, so closing every card goes over a copy of the list.
class ReadingCardTable {
public:
    QWidget* card(const QUuid& conversationID) const { return m_cards.value(conversationID).data(); }
    bool contains(const QUuid& conversationID) const { return card(conversationID) != nullptr; }
    void insert(const QUuid& conversationID, QWidget* card) { m_cards.insert(conversationID, card); }
    // Removes the entry when it still holds `card`; false when another card (or none) is there.
    bool remove(const QUuid& conversationID, const QWidget* card);
    // Takes the entry out whatever it holds, and returns its card.
    QWidget* take(const QUuid& conversationID);
    QList<QUuid> conversationIDs() const;
    QList<QWidget*> cards() const;
    bool isEmpty() const { return cards().isEmpty(); }

    // Closes every card; each close may take its own entry (or others) out meanwhile.
    void closeAll();

private:
    QMap<QUuid, QPointer<QWidget>> m_cards;
};
