#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

class AnswerPinWindow;

// What a reading card asks of the conversation desk that owns it. Every call names the card's
// conversation; the desk finds the run that holds that conversation at the moment of the call
// (and does nothing when none does).
class ReadingCardCoordinator {
public:
    virtual ~ReadingCardCoordinator() = default;

    virtual void sendFollowUp(const QUuid& conversationID, const QString& text) = 0;
    virtual void stopGenerating(const QUuid& conversationID) = 0;
    virtual void retryAnswer(const QUuid& conversationID) = 0;
    virtual void continueAnswer(const QUuid& conversationID) = 0;
    virtual void updateDraft(const QUuid& conversationID, const QString& text) = 0;
    virtual void toggleSourcePreview(const QUuid& conversationID) = 0;
    // The card moved, was resized or scrolled: its desktop state is to be saved (debounced).
    virtual void scheduleDesktopStateSave(const QUuid& conversationID) = 0;
    // The card closed (it is not deleted yet; release it with deleteLater()).
    virtual void readingCardDidClose(AnswerPinWindow* card, const QUuid& conversationID) = 0;

    // Sets the card's callbacks to reach `coordinator` for `conversationID`. `lifetime` is the
    // object whose end ends the coordinator (the desk itself); the callbacks hold it and the
    // card weakly and do nothing once either is gone.
    static void connect(
        AnswerPinWindow* card, const QUuid& conversationID, QObject* lifetime, ReadingCardCoordinator* coordinator);
};
