/*
 * Turns conversation messages into compact JSON and back, and decides whether a stopped answer can
 * be continued. Writing goes from encodeList through toJson, which takes the role and status words
 * from rawValue; reading goes from decodeList through fromJson, which compares against the same
 * words spelled out again. Reading is strict: one element that fromJson refuses makes decodeList
 * refuse the whole list.
 */
#include "conversation-store/ConversationMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

bool ConversationMessage::canContinue() const
{
    // An unset truncated counts as false, so a message stored without that key can't be continued.
    return truncated.value_or(false) && status == ConversationMessageStatus::stopped && !text.trimmed().isEmpty();
}

QString ConversationMessage::rawValue(ConversationMessageRole role)
{
    return role == ConversationMessageRole::user ? QStringLiteral("user") : QStringLiteral("assistant");
}

QString ConversationMessage::rawValue(ConversationMessageStatus status)
{
    // A new status needs its word here and a matching branch in fromJson; otherwise lists holding
    // it can be written but not read back.
    switch (status) {
    case ConversationMessageStatus::complete:
        return QStringLiteral("complete");
    case ConversationMessageStatus::generating:
        return QStringLiteral("generating");
    case ConversationMessageStatus::stopped:
        return QStringLiteral("stopped");
    case ConversationMessageStatus::failed:
        return QStringLiteral("failed");
    }
    return {};
}

QJsonObject ConversationMessage::toJson() const
{
    QJsonObject object;
    object["id"] = id.toString(QUuid::WithoutBraces).toUpper();
    object["role"] = rawValue(role);
    object["text"] = text;
    object["status"] = rawValue(status);
    // Unset optionals leave their key out, while a set but empty string is still written, so the
    // two stay distinct when read back.
    if (error)
        object["error"] = *error;
    if (model)
        object["model"] = *model;
    if (truncated)
        object["truncated"] = *truncated;
    // Moves the date to the 2001 epoch: 978307260 in memory is stored as 60, and fromJson adds the
    // offset back.
    object["createdAt"] = createdAt - kReferenceDateOffsetSeconds;
    return object;
}

std::optional<ConversationMessage> ConversationMessage::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue id = o.value("id"), role = o.value("role"), text = o.value("text"), status = o.value("status"),
                     created = o.value("createdAt");
    // A missing key yields an undefined value, which fails its type test here just as a wrong type
    // does.
    if (!id.isString() || !role.isString() || !text.isString() || !status.isString() || !created.isDouble())
        return std::nullopt;
    ConversationMessage m;
    m.id = QUuid::fromString(id.toString());
    // Text that doesn't parse as a UUID gives a null one, so this refuses malformed ids as well as
    // the all-zero id.
    if (m.id.isNull())
        return std::nullopt;
    if (role.toString() == "user")
        m.role = ConversationMessageRole::user;
    else if (role.toString() == "assistant")
        m.role = ConversationMessageRole::assistant;
    else
        return std::nullopt;
    const QString s = status.toString();
    if (s == "complete")
        m.status = ConversationMessageStatus::complete;
    else if (s == "generating")
        m.status = ConversationMessageStatus::generating;
    else if (s == "stopped")
        m.status = ConversationMessageStatus::stopped;
    else if (s == "failed")
        m.status = ConversationMessageStatus::failed;
    else
        return std::nullopt;
    m.text = text.toString();
    // For the three optional keys, null reads the same as absent; any other wrong type refuses the
    // message.
    if (o.contains("error")) {
        if (!o.value("error").isString() && !o.value("error").isNull())
            return std::nullopt;
        if (o.value("error").isString())
            m.error = o.value("error").toString();
    }
    if (o.contains("model")) {
        if (!o.value("model").isString() && !o.value("model").isNull())
            return std::nullopt;
        if (o.value("model").isString())
            m.model = o.value("model").toString();
    }
    if (o.contains("truncated")) {
        if (!o.value("truncated").isBool() && !o.value("truncated").isNull())
            return std::nullopt;
        if (o.value("truncated").isBool())
            m.truncated = o.value("truncated").toBool();
    }
    m.createdAt = created.toDouble() + kReferenceDateOffsetSeconds;
    return m;
}

QByteArray ConversationMessage::encodeList(const QList<ConversationMessage>& messages)
{
    QJsonArray array;
    for (const ConversationMessage& m : messages)
        array.append(m.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<ConversationMessage>> ConversationMessage::decodeList(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Empty input is a parse error and gives nothing, whereas "[]" gives an empty list.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<ConversationMessage> messages;
    for (const QJsonValue& value : document.array()) {
        const std::optional<ConversationMessage> message = fromJson(value);
        if (!message)
            return std::nullopt;
        messages.append(*message);
    }
    return messages;
}
