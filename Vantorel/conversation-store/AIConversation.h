#pragma once

#include <optional>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include "conversation-store/ConversationMessage.h"

// One AI conversation: its screenshot, draft and messages. Dates in seconds since 1970 UTC.
struct AIConversation {
    QUuid id = QUuid::createUuid();
    QString title;
    double createdAt = 0;
    double updatedAt = 0;
    QString sourceText;
    std::optional<QByteArray> imagePNG;
    std::optional<QSizeF> imagePointSize;
    QString draft;
    QList<ConversationMessage> messages;
    bool isKept = false;

    // The update time defaults to the creation time.
    static AIConversation make(
        QUuid id, QString title, double createdAt, std::optional<double> updatedAt = std::nullopt);

    // The JSON form: the field names as keys, dates in seconds since 2001-01-01 UTC like the
    // messages', the image as Base64 text and its size as [width, height]; the image and its
    // size are left out when absent. Reading gives nothing when a required key is missing or a
    // value has the wrong type.
    QJsonObject toJson() const;
    static std::optional<AIConversation> fromJson(const QJsonObject& object);

    friend bool operator==(const AIConversation&, const AIConversation&) = default;
};
