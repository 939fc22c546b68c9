#include "conversation-store/ConversationMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

bool ConversationMessage::canContinue() const
{
    return truncated.value_or(false) && status == ConversationMessageStatus::stopped && !text.trimmed().isEmpty();
}

QString ConversationMessage::rawValue(ConversationMessageRole role)
{
    return role == ConversationMessageRole::user ? QStringLiteral("user") : QStringLiteral("assistant");
}

QString ConversationMessage::rawValue(ConversationMessageStatus status)
{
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

QByteArray ConversationMessage::encodeList(const QList<ConversationMessage>& messages)
{
    QJsonArray array;
    for (const ConversationMessage& m : messages) {
        QJsonObject object;
        object["id"] = m.id.toString(QUuid::WithoutBraces).toUpper();
        object["role"] = rawValue(m.role);
        object["text"] = m.text;
        object["status"] = rawValue(m.status);
        if (m.error)
            object["error"] = *m.error;
        if (m.model)
            object["model"] = *m.model;
        if (m.truncated)
            object["truncated"] = *m.truncated;
        object["createdAt"] = m.createdAt - kReferenceDateOffsetSeconds;
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<ConversationMessage>> ConversationMessage::decodeList(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<ConversationMessage> messages;
    for (const QJsonValue& value : document.array()) {
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject o = value.toObject();
        const QJsonValue id = o.value("id"), role = o.value("role"), text = o.value("text"), status = o.value("status"),
                         created = o.value("createdAt");
        if (!id.isString() || !role.isString() || !text.isString() || !status.isString() || !created.isDouble())
            return std::nullopt;
        ConversationMessage m;
        m.id = QUuid::fromString(id.toString());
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
        messages.append(m);
    }
    return messages;
}
