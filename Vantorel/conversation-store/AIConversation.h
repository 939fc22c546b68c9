#pragma once

#include <optional>

#include <QByteArray>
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

    friend bool operator==(const AIConversation&, const AIConversation&) = default;
};
