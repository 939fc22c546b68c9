/*
 * Keeps the language choices as text codes in a UserDefaults store that the caller owns and that
 * must outlive this object. Setters turn a choice into its code; getters decode it afresh on each
 * call, with no cache, so a change in the store shows at the next read.
 */
#include "shell/LanguagePreferences.h"

#include "platform/UserDefaults.h"

namespace {
const QString kInterfaceKey = QStringLiteral("language.interface");
const QString kTranslationKey = QStringLiteral("language.translation");
const QString kLegacyResultKey = QStringLiteral("language.result");
const QString kExplanationKey = QStringLiteral("language.explanation");
const QString kAppleLanguagesKey = QStringLiteral("AppleLanguages");
}  // namespace

LanguagePreferences::LanguagePreferences(UserDefaults& defaults)
    : m_defaults(&defaults)
{ }

AppLanguage LanguagePreferences::interfaceLanguage() const
{
    const std::optional<QString> stored = m_defaults->string(kInterfaceKey);
    if (!stored)
        return AppLanguage::system;
    // A stored code that AppLanguages does not know counts as the system language, not as an
    // error.
    return AppLanguages::fromCode(*stored).value_or(AppLanguage::system);
}

void LanguagePreferences::setInterfaceLanguage(AppLanguage language)
{
    m_defaults->setString(kInterfaceKey, AppLanguages::code(language));
    // The entry is a list, so a fixed language becomes a list of one. For the system language the
    // entry is removed, so that the system-wide list applies again.
    if (language == AppLanguage::system)
        m_defaults->remove(kAppleLanguagesKey);
    else
        m_defaults->setStringList(kAppleLanguagesKey, {AppLanguages::code(language)});
}

std::optional<ResultLanguage> LanguagePreferences::translationLanguage() const
{
    std::optional<QString> stored = m_defaults->string(kTranslationKey);
    // The legacy key counts only while the current one is absent: once setTranslationLanguage has
    // stored even "automatic", an old "language.result" cannot come back.
    if (!m_defaults->contains(kTranslationKey))
        stored = m_defaults->string(kLegacyResultKey);
    if (!stored)
        return std::nullopt;
    return ResultLanguages::fromCode(*stored);
}

void LanguagePreferences::setTranslationLanguage(std::optional<ResultLanguage> language)
{
    m_defaults->setString(kTranslationKey, language ? ResultLanguages::code(*language) : QStringLiteral("automatic"));
}

std::optional<ResultLanguage> LanguagePreferences::explanationLanguage() const
{
    const std::optional<QString> stored = m_defaults->string(kExplanationKey);
    if (!stored)
        return std::nullopt;
    return ResultLanguages::fromCode(*stored);
}

void LanguagePreferences::setExplanationLanguage(std::optional<ResultLanguage> language)
{
    m_defaults->setString(kExplanationKey, language ? ResultLanguages::code(*language) : QStringLiteral("system"));
}
