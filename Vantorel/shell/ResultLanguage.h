#pragma once

#include <optional>

#include <QList>
#include <QString>

// The language of translations and AI answers. An absent value (empty optional) means the
// automatic choice for translations and following the system for explanations.
enum class ResultLanguage {
    simplifiedChinese,
    english,
    traditionalChinese,
    japanese,
    korean,
    french,
    german,
    spanish,
    portugueseBrazil,
};

namespace ResultLanguages {
const QList<ResultLanguage>& allCases();
QString code(ResultLanguage language);
std::optional<ResultLanguage> fromCode(const QString& code);
QString nativeName(ResultLanguage language);
QString englishName(ResultLanguage language);
}  // namespace ResultLanguages
