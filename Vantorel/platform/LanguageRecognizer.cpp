#include "platform/LanguageRecognizer.h"

#include <cstdio>  // CLD2's headers use it without including it
#include <limits>

#include <QByteArray>
#include <QList>

#include <cld2/public/compact_lang_det.h>

namespace {

// Whether CLD2 may see the code point: its scanner expects interchange-valid UTF-8, so
// control characters (other than tab, line feed and carriage return) and noncharacters are
// blanked first.
bool isInterchangeValid(char32_t codePoint)
{
    if (codePoint == u'\t' || codePoint == u'\n' || codePoint == u'\r')
        return true;
    if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F))
        return false;
    if (codePoint >= 0xFDD0 && codePoint <= 0xFDEF)
        return false;
    if ((codePoint & 0xFFFE) == 0xFFFE)
        return false;
    return true;
}

QByteArray interchangeUtf8(const QString& text)
{
    QString cleaned;
    cleaned.reserve(text.size());
    // A lone surrogate comes back as U+FFFD, which is valid.
    for (const char32_t codePoint : text.toUcs4()) {
        if (isInterchangeValid(codePoint))
            cleaned.append(QChar::fromUcs4(codePoint));
        else
            cleaned.append(u' ');
    }
    return cleaned.toUtf8();
}

}  // namespace

namespace LanguageRecognizer {

namespace {

std::optional<QString> detectedLanguage(const QString& text, bool reliableOnly)
{
    const QByteArray utf8 = interchangeUtf8(text);
    if (utf8.isEmpty() || utf8.size() > std::numeric_limits<int>::max())
        return std::nullopt;
    CLD2::Language top3[3];
    int percent3[3];
    int textBytes = 0;
    bool reliable = false;
    const CLD2::Language language = CLD2::ExtDetectLanguageSummary(
        utf8.constData(), static_cast<int>(utf8.size()), true, top3, percent3, &textBytes, &reliable);
    if (language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE)
        return std::nullopt;
    if (reliableOnly && !reliable)
        return std::nullopt;
    const char* code = CLD2::LanguageCode(language);
    if (!code || !*code || qstrcmp(code, "un") == 0)
        return std::nullopt;
    return QString::fromLatin1(code);
}

}  // namespace

std::optional<QString> dominantLanguage(const QString& text)
{
    return detectedLanguage(text, false);
}

std::optional<QString> reliableLanguage(const QString& text)
{
    return detectedLanguage(text, true);
}

}  // namespace LanguageRecognizer
