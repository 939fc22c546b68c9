#pragma once

#include <optional>

#include <QJsonObject>
#include <QRectF>
#include <QUuid>

// Where a conversation pinned to the desktop stood, and its reading position.
struct ConversationPinState {
    QUuid conversationID;
    QRectF frame;  // global screen points
    qint64 firstVisibleCharacter = 0;
    double firstVisibleLineOffset = 0;

    bool isValid() const;

    // The JSON form: the field names as keys, the id as upper-case text, the frame as
    // [[x, y], [width, height]]. Reading gives nothing when a key is missing or a value has the
    // wrong type; it does not judge validity.
    QJsonObject toJson() const;
    static std::optional<ConversationPinState> fromJson(const QJsonObject& object);

    friend bool operator==(const ConversationPinState&, const ConversationPinState&) = default;
};
