#pragma once

#include <QHashFunctions>
#include <QString>

// One earlier turn of a conversation handed to the AI client.
struct AIChatMessage {
    enum class Role {
        user,
        assistant,
    };

    Role role = Role::user;
    QString content;

    // "user" or "assistant".
    static QString roleRawValue(Role role)
    {
        return role == Role::user ? QStringLiteral("user") : QStringLiteral("assistant");
    }

    friend bool operator==(const AIChatMessage&, const AIChatMessage&) = default;
};

inline size_t qHash(const AIChatMessage& message, size_t seed = 0)
{
    return qHashMulti(seed, static_cast<int>(message.role), message.content);
}
