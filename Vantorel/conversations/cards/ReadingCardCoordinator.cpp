/*
 * Turns what happens on a card into calls on its coordinator, each carrying the conversation id
 * captured when the card was connected. The lambdas keep the coordinator as a raw pointer, so each
 * one first tests the weak owner that stands for its lifetime.
 */
#include "conversations/cards/ReadingCardCoordinator.h"

#include <QPointer>

#include "conversations/cards/AnswerPinWindow.h"

void ReadingCardCoordinator::connect(
    AnswerPinWindow* card, const QUuid& conversationID, QObject* lifetime, ReadingCardCoordinator* coordinator)
{
    const QPointer<QObject> owner(lifetime);
    const QPointer<AnswerPinWindow> weakCard(card);
    const QUuid id = conversationID;
    // This callback also tests the card, because it hands the card's pointer on; the others pass
    // only the id or a text with it.
    card->onClose = [owner, weakCard, coordinator, id] {
        if (owner && weakCard)
            coordinator->readingCardDidClose(weakCard.data(), id);
    };
    card->onSend = [owner, coordinator, id](const QString& text) {
        if (owner)
            coordinator->sendFollowUp(id, text);
    };
    card->onStop = [owner, coordinator, id] {
        if (owner)
            coordinator->stopGenerating(id);
    };
    card->onRetry = [owner, coordinator, id] {
        if (owner)
            coordinator->retryAnswer(id);
    };
    card->onContinue = [owner, coordinator, id] {
        if (owner)
            coordinator->continueAnswer(id);
    };
    card->onDraftChanged = [owner, coordinator, id](const QString& text) {
        if (owner)
            coordinator->updateDraft(id, text);
    };
    card->onToggleSource = [owner, coordinator, id] {
        if (owner)
            coordinator->toggleSourcePreview(id);
    };
    card->onDesktopStateChanged = [owner, coordinator, id] {
        if (owner)
            coordinator->scheduleDesktopStateSave(id);
    };
}
