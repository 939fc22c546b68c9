#pragma once

#include <optional>

#include <QString>

// Recognition of the dominant language of a text (CLD2 in place of the system's language
// recognizer). Stateless; safe on any thread.
namespace LanguageRecognizer {

// The BCP 47 tag of the text's dominant language, as CLD2 names it ("en", "zh", "zh-Hant",
// "ja", …), or nothing when it finds none. No hints, no constraints.
std::optional<QString> dominantLanguage(const QString& text);

// The same, but only when CLD2 calls its finding reliable: nothing for a text too short or too
// mixed to tell ("Pin it.", a formula).
std::optional<QString> reliableLanguage(const QString& text);

}  // namespace LanguageRecognizer
