#pragma once

#include <functional>
#include <optional>

#include <QSet>
#include <QString>
#include <QStringList>

#include "ai/TranslationChoiceRequired.h"
#include "shell/ResultLanguage.h"

// The direction of a translation whose target is automatic: a text that holds a language
// other than the user's own is translated into the user's language; a text only in the
// user's language goes into English, or for an English-speaking user into the next preferred
// language. Pure functions of their inputs; they run on the main thread or in a request task.
namespace TranslationDirection {

using ChoiceRequired = TranslationChoiceRequired;
// The dominant language tag of a text, or nothing.
using Recognizer = std::function<std::optional<QString>(const QString& text)>;

// The recognizer and the sentence tokenizer see at most this many characters.
constexpr qsizetype kRecognitionCharacterLimit = 12000;
// A sentence needs this many letters before its own language counts.
constexpr qsizetype kSentenceLetterMinimum = 8;
// The Latin part of a CJK text needs this many letters before its language counts.
constexpr qsizetype kLatinLetterMinimum = 2;

// "zh-Hans" and "zh_TW" give "zh", "pt-BR" gives "pt"; the empty string when the tag has no part.
QString baseCode(const QString& tag);

// The operations with a given recognizer (the free functions below use the system's).
class Detector {
public:
    explicit Detector(Recognizer recognizer);

    // The recognizer's tag for the first 12,000 characters, or nothing when they hold no
    // letter or mark.
    std::optional<QString> dominantLanguage(const QString& text) const;
    // The base codes of the languages found in the text, code and web addresses left out;
    // empty when none was found.
    QSet<QString> detectedLanguages(const QString& text) const;
    // Throws ChoiceRequired when the text does not decide the target.
    ResultLanguage target(const QString& text, const QStringList& preferredLanguages) const;

private:
    Recognizer m_recognizer;
};

std::optional<QString> dominantLanguage(const QString& text);
QSet<QString> detectedLanguages(const QString& text);
// Throws ChoiceRequired (TranslationChoiceRequired).
ResultLanguage target(const QString& text, const QStringList& preferredLanguages);

}  // namespace TranslationDirection
