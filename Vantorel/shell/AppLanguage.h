#pragma once

#include <optional>

#include <QList>
#include <QString>

// The interface language. `system` follows the user's preferred languages; every resolution
// turns it into one of the nine others.
enum class AppLanguage {
    system,
    simplifiedChinese,
    traditionalChinese,
    english,
    japanese,
    korean,
    german,
    french,
    spanish,
    portugueseBrazil,
};

namespace AppLanguages {
// All cases, in the order pickers list them.
const QList<AppLanguage>& allCases();
QString code(AppLanguage language);
std::optional<AppLanguage> fromCode(const QString& code);
// The language's own name; `system`'s name goes through the text lookup.
QString nativeName(AppLanguage language);
bool isChinese(AppLanguage language);
}  // namespace AppLanguages
