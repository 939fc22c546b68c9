#pragma once

#include <exception>
#include <optional>
#include <string>

#include <QString>

// The translation target cannot be chosen from the text: the user has to choose it. Carries
// the base code of the text's language ("en", "zh", …), or nothing when no language was
// found, so that the question can leave that language out.
class TranslationChoiceRequired : public std::exception {
public:
    explicit TranslationChoiceRequired(std::optional<QString> sourceLanguage);

    const std::optional<QString>& sourceLanguage() const { return m_sourceLanguage; }
    // "选择本次翻译的目标语言" in the launch interface language.
    QString localizedDescription() const;
    const char* what() const noexcept override;

private:
    std::optional<QString> m_sourceLanguage;
    std::string m_what;
};
