#pragma once

#include <optional>

#include "shell/AppLanguage.h"
#include "shell/ResultLanguage.h"

class UserDefaults;

// The stored language choices: "language.interface", "language.translation" (legacy
// "language.result") and "language.explanation".
class LanguagePreferences {
public:
    explicit LanguagePreferences(UserDefaults& defaults);

    AppLanguage interfaceLanguage() const;
    // Also writes (or, for `system`, removes) the application's own "AppleLanguages" entry.
    void setInterfaceLanguage(AppLanguage language);

    std::optional<ResultLanguage> translationLanguage() const;
    void setTranslationLanguage(std::optional<ResultLanguage> language);

    std::optional<ResultLanguage> explanationLanguage() const;
    void setExplanationLanguage(std::optional<ResultLanguage> language);

    UserDefaults& defaults() const { return *m_defaults; }

private:
    UserDefaults* m_defaults;
};
