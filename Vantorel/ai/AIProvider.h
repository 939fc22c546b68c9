#pragma once

#include <optional>

#include <QList>
#include <QString>

// The kind of service an AI request goes to.
enum class AIProvider {
    hosted,  // the maker's hosted chat-completion service, authorised by the account's session token
    builtIn,  // the system's on-device language model: no URL and no key
    free,  // the free routing service
    custom,  // any chat-completion endpoint the user names
    ollama,  // a local model server on the loopback interface
};

namespace AIProviders {
const QList<AIProvider>& allCases();
QString rawValue(AIProvider provider);
// Exact raw values only.
std::optional<AIProvider> fromRawValue(const QString& raw);
}  // namespace AIProviders
