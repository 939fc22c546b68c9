#pragma once

#include <optional>

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

enum class ConversationMessageRole { user, assistant };
enum class ConversationMessageStatus { complete, generating, stopped, failed };

// One message of a conversation. Dates are seconds since 1970-01-01 UTC in memory; inside the
// stored JSON they count seconds since 2001-01-01 UTC, as the history file always has.
struct ConversationMessage {
    QUuid id = QUuid::createUuid();
    ConversationMessageRole role = ConversationMessageRole::user;
    QString text;
    ConversationMessageStatus status = ConversationMessageStatus::complete;
    std::optional<QString> error;
    std::optional<QString> model;
    std::optional<bool> truncated;
    double createdAt = 0;

    // A stopped answer that the service cut short and that holds more than white space.
    bool canContinue() const;

    static QString rawValue(ConversationMessageRole role);
    static QString rawValue(ConversationMessageStatus status);
    // One element of the JSON array form; nothing for an unreadable element (a missing
    // required key, an unknown role or status, a value of the wrong type).
    QJsonObject toJson() const;
    static std::optional<ConversationMessage> fromJson(const QJsonValue& value);
    // The JSON array form; nothing when any element is unreadable.
    static QByteArray encodeList(const QList<ConversationMessage>& messages);
    static std::optional<QList<ConversationMessage>> decodeList(const QByteArray& json);

    friend bool operator==(const ConversationMessage&, const ConversationMessage&) = default;
};

// Seconds between 1970-01-01 and 2001-01-01 (UTC).
constexpr double kReferenceDateOffsetSeconds = 978'307'200;
