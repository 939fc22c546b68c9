/*
 * Translates providers to their stored strings and back. The reverse lookup walks the case list
 * and compares strings, so a provider left out of that list could be written but would not be
 * recognised when read again.
 */
#include "ai/AIProvider.h"

namespace AIProviders {

const QList<AIProvider>& allCases()
{
    static const QList<AIProvider> cases = {
        AIProvider::hosted, AIProvider::builtIn, AIProvider::free, AIProvider::custom, AIProvider::ollama};
    return cases;
}

QString rawValue(AIProvider provider)
{
    switch (provider) {
    case AIProvider::hosted:
        return QStringLiteral("hosted");
    case AIProvider::builtIn:
        return QStringLiteral("builtIn");
    case AIProvider::free:
        return QStringLiteral("free");
    case AIProvider::custom:
        return QStringLiteral("custom");
    case AIProvider::ollama:
        return QStringLiteral("ollama");
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

std::optional<AIProvider> fromRawValue(const QString& raw)
{
    for (AIProvider provider : allCases()) {
        if (rawValue(provider) == raw)
            return provider;
    }
    return std::nullopt;
}

}  // namespace AIProviders
