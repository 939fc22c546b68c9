/*
 * Finds which languages a text holds and derives the translation target from them. Code and
 * addresses are removed first; then the recognizer's verdict on the whole text, a scan for CJK
 * scripts, a verdict per longer sentence and one on the Latin remainder are merged into a set of
 * base codes. The target is chosen by comparing that set with the user's preferred language. The
 * free functions at the end share one detector, whose only state is its recognizer.
 */
#include "ai/TranslationDirection.h"

#include <utility>

#include <QList>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include "platform/GraphemeClusters.h"
#include "platform/LanguageRecognizer.h"
#include "platform/SentenceTokenizer.h"
#include "platform/UnicodeProperties.h"
#include "shell/LocalizedText.h"

namespace {

// Fenced code, inline code and web addresses say nothing about the language of the text.
// (Patterns are built per call: the detection runs on the main thread and in request tasks
// at the same time.)
const QString kCodeAndAddressPattern = QStringLiteral("(?s)```.*?```|`[^`\\n]*`|https?://[^\\s]+");
// Matches digits and punctuation as well as other scripts, so only Latin characters and white
// space remain after the replacement.
const QString kNonLatinPattern = QStringLiteral("[^\\p{Latin}\\s]");

bool isLetterOrMark(char32_t codePoint)
{
    switch (QChar::category(codePoint)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// The code point that starts at `index` (U+FFFD for a lone surrogate) and the index after it.
std::pair<char32_t, qsizetype> codePointAt(QStringView text, qsizetype index)
{
    const QChar unit = text.at(index);
    // A pair takes two units, so the next index skips both; a lone surrogate advances by one,
    // which keeps the callers' loops moving.
    if (unit.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate())
        return {QChar::surrogateToUcs4(unit, text.at(index + 1)), index + 2};
    if (unit.isSurrogate())
        return {QChar::ReplacementCharacter, index + 1};
    return {unit.unicode(), index + 1};
}

bool containsLetterOrMark(QStringView text)
{
    for (qsizetype i = 0; i < text.size();) {
        const auto [codePoint, next] = codePointAt(text, i);
        if (isLetterOrMark(codePoint))
            return true;
        i = next;
    }
    return false;
}

// Whether `text` has at least `minimum` letters: characters whose first scalar is Alphabetic.
bool hasLetters(QStringView text, qsizetype minimum)
{
    if (minimum <= 0)
        return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    qsizetype start = 0;
    // Walks from one grapheme boundary to the next; toNextBoundary() returns -1 past the end,
    // which ends the loop.
    for (qsizetype end = finder.toNextBoundary(); end >= 0; start = end, end = finder.toNextBoundary()) {
        if (end <= start)
            continue;
        // Only the first scalar is tested, so an "e" followed by a combining accent counts as one
        // letter.
        const char32_t first = codePointAt(text, start).first;
        if (UnicodeProperties::isAlphabetic(first) && ++count >= minimum)
            return true;
    }
    return false;
}

struct ScriptScan {
    bool kana = false;
    bool hangul = false;
    bool han = false;
};

// Each code point sets at most one flag, and the flags are independent: a text mixing kana and Han
// sets both.
ScriptScan scanScripts(QStringView text)
{
    ScriptScan scan;
    for (qsizetype i = 0; i < text.size();) {
        const auto [c, next] = codePointAt(text, i);
        i = next;
        if (c >= 0x3040 && c <= 0x30FF)
            scan.kana = true;
        else if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0xAC00 && c <= 0xD7AF))
            scan.hangul = true;
        else if ((c >= 0x3400 && c <= 0x9FFF) || (c >= 0x20000 && c <= 0x3134F))
            scan.han = true;
    }
    return scan;
}

}  // namespace

namespace TranslationDirection {

QString baseCode(const QString& tag)
{
    // Empty parts are skipped, so "_en" still gives "en", while "-" leaves no part and gives the
    // empty string.
    const QStringList parts = tag.toLower().replace(u'_', u'-').split(u'-', Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.first();
}

Detector::Detector(Recognizer recognizer)
    : m_recognizer(std::move(recognizer))
{ }

std::optional<QString> Detector::dominantLanguage(const QString& text) const
{
    const QString prefix = GraphemeClusters::prefix(text, kRecognitionCharacterLimit);
    // A text of digits or punctuation alone never reaches the recognizer, nor does any text when
    // no recognizer was given.
    if (!containsLetterOrMark(prefix) || !m_recognizer)
        return std::nullopt;
    return m_recognizer(prefix);
}

QSet<QString> Detector::detectedLanguages(const QString& text) const
{
    QString cleaned = text;
    // Done before every later step, so that an English-looking address or snippet does not add a
    // language to a text written in another one.
    cleaned.remove(QRegularExpression(kCodeAndAddressPattern, QRegularExpression::UseUnicodePropertiesOption));

    const std::optional<QString> dominant = dominantLanguage(cleaned);
    const ScriptScan scripts = scanScripts(cleaned);
    // The recognizer needs about five CJK characters; for shorter texts ("设置", "你好") the
    // script scan alone says what they are written in.
    if (!dominant && !scripts.han && !scripts.kana && !scripts.hangul)
        return {};
    const QString dominantBase = dominant ? baseCode(*dominant) : QString();
    QSet<QString> languages;
    if (dominant)
        languages.insert(dominantBase);

    // Kana and Hangul each decide their language alone, whatever the recognizer said.
    if (scripts.kana)
        languages.insert(QStringLiteral("ja"));
    if (scripts.hangul)
        languages.insert(QStringLiteral("ko"));
    // Han characters also occur in Japanese and Korean, so they count as Chinese only when nothing
    // points to those two. "東京" with a dominant "ja" adds no "zh".
    if (scripts.han && !scripts.kana && !scripts.hangul && dominantBase != u"ja" && dominantBase != u"ko")
        languages.insert(QStringLiteral("zh"));

    const QString prefix = GraphemeClusters::prefix(cleaned, kRecognitionCharacterLimit);
    // The verdict on the whole text names one language only; asking sentence by sentence finds a
    // second one, such as an English sentence within a German text.
    for (QStringView sentence : SentenceTokenizer::sentences(prefix)) {
        // Very short sentences are skipped: one with seven letters adds nothing.
        if (!hasLetters(sentence, kSentenceLetterMinimum))
            continue;
        if (const std::optional<QString> language = dominantLanguage(sentence.toString()))
            languages.insert(baseCode(*language));
    }

    // Picks up Latin words embedded in CJK text. "设置 Wi-Fi" becomes "Wi Fi" with spaces around it,
    // whose four letters are enough to ask the recognizer; a single letter, as in "A 座", is not.
    if (scripts.han || scripts.kana || scripts.hangul) {
        QString latin = cleaned;
        const QRegularExpression nonLatin(kNonLatinPattern, QRegularExpression::UseUnicodePropertiesOption);
        latin.replace(nonLatin, QStringLiteral(" "));
        if (hasLetters(latin, kLatinLetterMinimum)) {
            if (const std::optional<QString> language = dominantLanguage(latin))
                languages.insert(baseCode(*language));
        }
    }
    return languages;
}

ResultLanguage Detector::target(const QString& text, const QStringList& preferredLanguages) const
{
    const QSet<QString> detected = detectedLanguages(text);
    if (detected.isEmpty())
        throw ChoiceRequired(std::nullopt);

    const ResultLanguage preferred = defaultResultLanguage(preferredLanguages);
    const QString preferredBase = baseCode(ResultLanguages::code(preferred));
    // One language besides the preferred one is enough: with Chinese preferred, a text holding
    // "zh" and "en" goes into Chinese. Base codes are compared, so the script or region of a tag
    // plays no part.
    for (const QString& code : detected) {
        if (code != preferredBase)
            return preferred;
    }
    // From here on the text holds nothing but the preferred language, so translating into that
    // would change nothing.
    if (preferred != ResultLanguage::english)
        return ResultLanguage::english;

    // Each entry is resolved in a list of its own, which keeps the user's order and lets the first
    // one that does not resolve to English win.
    for (const QString& entry : preferredLanguages) {
        const ResultLanguage candidate = defaultResultLanguage(QStringList {entry});
        if (candidate != ResultLanguage::english)
            return candidate;
    }
    // The text is English and the preferences name no other target, so the question can leave
    // English out.
    throw ChoiceRequired(QStringLiteral("en"));
}

namespace {

const Detector& systemDetector()
{
    // Initialized once, even when the main thread and a request task arrive together; the detector
    // is const, and its methods keep nothing between calls.
    static const Detector detector(&LanguageRecognizer::dominantLanguage);
    return detector;
}

}  // namespace

std::optional<QString> dominantLanguage(const QString& text)
{
    return systemDetector().dominantLanguage(text);
}

QSet<QString> detectedLanguages(const QString& text)
{
    return systemDetector().detectedLanguages(text);
}

ResultLanguage target(const QString& text, const QStringList& preferredLanguages)
{
    return systemDetector().target(text, preferredLanguages);
}

}  // namespace TranslationDirection
