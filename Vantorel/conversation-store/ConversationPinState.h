#pragma once

#include <QRectF>
#include <QUuid>

// Where a conversation pinned to the desktop stood, and its reading position.
struct ConversationPinState {
    QUuid conversationID;
    QRectF frame;  // global screen points
    qint64 firstVisibleCharacter = 0;
    double firstVisibleLineOffset = 0;

    bool isValid() const;

    friend bool operator==(const ConversationPinState&, const ConversationPinState&) = default;
};
