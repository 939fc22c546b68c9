/*
 * Checks a pinned conversation's place and converts it to and from JSON. Reading checks only the
 * shape of the object, so a caller that needs usable values calls isValid on the result. A state
 * written by toJson reads back through fromJson if its id is not null and its numbers are finite
 * and within the integer limit.
 */
#include "conversation-store/ConversationPinState.h"

#include <cmath>

#include <QJsonArray>

bool ConversationPinState::isValid() const
{
    const double x = frame.x(), y = frame.y(), w = frame.width(), h = frame.height();
    // Finiteness comes first because each range test below is false for NaN, which would otherwise
    // pass as valid.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h))
        return false;
    if (std::abs(x) > 10'000'000 || std::abs(y) > 10'000'000)
        return false;
    if (w < 40 || w > 16'384 || h < 36 || h > 16'384)
        return false;
    // The limits are inclusive: a character index of 0 or of 1,000,000,000 is accepted.
    if (firstVisibleCharacter < 0 || firstVisibleCharacter > 1'000'000'000)
        return false;
    return std::isfinite(firstVisibleLineOffset) && firstVisibleLineOffset >= 0 && firstVisibleLineOffset <= 1'024;
}

QJsonObject ConversationPinState::toJson() const
{
    QJsonObject object;
    object["conversationID"] = conversationID.toString(QUuid::WithoutBraces).toUpper();
    object["frame"] = QJsonArray {QJsonArray {frame.x(), frame.y()}, QJsonArray {frame.width(), frame.height()}};
    object["firstVisibleCharacter"] = firstVisibleCharacter;
    object["firstVisibleLineOffset"] = firstVisibleLineOffset;
    return object;
}

std::optional<ConversationPinState> ConversationPinState::fromJson(const QJsonObject& o)
{
    const QJsonValue id = o.value("conversationID"), frame = o.value("frame"),
                     character = o.value("firstVisibleCharacter"), offset = o.value("firstVisibleLineOffset");
    if (!id.isString() || !frame.isArray() || !character.isDouble() || !offset.isDouble())
        return std::nullopt;
    const QJsonArray parts = frame.toArray();
    if (parts.size() != 2)
        return std::nullopt;
    // toArray gives an empty array for a value of another type, so the size test below rejects
    // that too.
    const QJsonArray origin = parts.at(0).toArray(), size = parts.at(1).toArray();
    if (origin.size() != 2 || size.size() != 2)
        return std::nullopt;
    for (const QJsonArray& pair : {origin, size}) {
        if (!pair.at(0).isDouble() || !pair.at(1).isDouble())
            return std::nullopt;
    }
    // A 64-bit integer: a fractional or out-of-range number is not one.
    const double index = character.toDouble();
    // The limit lies just under 2^53, so the double holds the whole number exactly and the cast to
    // qint64 cannot overflow. 12.0 passes, 12.5 differs from its floor 12 and is refused.
    if (index != std::floor(index) || std::abs(index) > 9.0e15)
        return std::nullopt;
    ConversationPinState state;
    // Malformed text parses to the null id, so one test refuses both that and a literal null id.
    state.conversationID = QUuid::fromString(id.toString());
    if (state.conversationID.isNull())
        return std::nullopt;
    state.frame = QRectF(
        origin.at(0).toDouble(), origin.at(1).toDouble(), size.at(0).toDouble(), size.at(1).toDouble());
    state.firstVisibleCharacter = qint64(index);
    state.firstVisibleLineOffset = offset.toDouble();
    return state;
}
