/*
 * Builds a conversation value and carries it to and from its JSON form. toJson and fromJson mirror
 * each other: the same keys, and a date offset that one subtracts and the other adds back, so a
 * change to one needs its counterpart in the other. Reading is all or nothing: required keys
 * first, then the id, the optional image and its size, and the messages, and the first bad value
 * ends it with no conversation.
 */
#include "conversation-store/AIConversation.h"

#include <QJsonArray>

namespace {

std::optional<QSizeF> sizeFromJson(const QJsonValue& value)
{
    // A value that is not an array gives an empty one here, so the pair can be taken before the
    // type is checked.
    const QJsonArray pair = value.toArray();
    if (!value.isArray() || pair.size() != 2 || !pair.at(0).isDouble() || !pair.at(1).isDouble())
        return std::nullopt;
    return QSizeF(pair.at(0).toDouble(), pair.at(1).toDouble());
}

}  // namespace

AIConversation AIConversation::make(QUuid id, QString title, double createdAt, std::optional<double> updatedAt)
{
    AIConversation conversation;
    conversation.id = id;
    conversation.title = std::move(title);
    conversation.createdAt = createdAt;
    conversation.updatedAt = updatedAt.value_or(createdAt);
    return conversation;
}

QJsonObject AIConversation::toJson() const
{
    QJsonObject object;
    object["id"] = id.toString(QUuid::WithoutBraces).toUpper();
    object["title"] = title;
    object["createdAt"] = createdAt - kReferenceDateOffsetSeconds;
    object["updatedAt"] = updatedAt - kReferenceDateOffsetSeconds;
    object["sourceText"] = sourceText;
    // Presence is tested, not content: an image that is present but empty is written as an empty
    // string and comes back present.
    if (imagePNG)
        object["imagePNG"] = QString::fromLatin1(imagePNG->toBase64());
    if (imagePointSize)
        object["imagePointSize"] = QJsonArray {imagePointSize->width(), imagePointSize->height()};
    object["draft"] = draft;
    QJsonArray list;
    for (const ConversationMessage& message : messages)
        list.append(message.toJson());
    object["messages"] = list;
    object["isKept"] = isKept;
    return object;
}

std::optional<AIConversation> AIConversation::fromJson(const QJsonObject& o)
{
    const QJsonValue id = o.value("id"), title = o.value("title"), created = o.value("createdAt"),
                     updated = o.value("updatedAt"), source = o.value("sourceText"), draft = o.value("draft"),
                     list = o.value("messages"), kept = o.value("isKept");
    // A missing key reads as an undefined value, which fails these checks just as a wrong type
    // does.
    if (!id.isString() || !title.isString() || !created.isDouble() || !updated.isDouble() || !source.isString()
        || !draft.isString() || !list.isArray() || !kept.isBool())
        return std::nullopt;
    AIConversation c;
    c.id = QUuid::fromString(id.toString());
    // Text that is no UUID parses to the null UUID.
    if (c.id.isNull())
        return std::nullopt;
    c.title = title.toString();
    c.createdAt = created.toDouble() + kReferenceDateOffsetSeconds;
    c.updatedAt = updated.toDouble() + kReferenceDateOffsetSeconds;
    c.sourceText = source.toString();
    c.draft = draft.toString();
    c.isKept = kept.toBool();
    // An explicit null counts as absent, here and for the size below.
    if (o.contains("imagePNG") && !o.value("imagePNG").isNull()) {
        const QJsonValue image = o.value("imagePNG");
        if (!image.isString())
            return std::nullopt;
        // Without the abort option, invalid characters would be skipped and a damaged image
        // accepted.
        const auto decoded = QByteArray::fromBase64Encoding(
            image.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        c.imagePNG = *decoded;
    }
    if (o.contains("imagePointSize") && !o.value("imagePointSize").isNull()) {
        c.imagePointSize = sizeFromJson(o.value("imagePointSize"));
        if (!c.imagePointSize)
            return std::nullopt;
    }
    for (const QJsonValue& value : list.toArray()) {
        const std::optional<ConversationMessage> message = ConversationMessage::fromJson(value);
        if (!message)
            return std::nullopt;
        c.messages.append(*message);
    }
    return c;
}
