/*
 * Gives each interface language a text code and the name a picker shows, and turns a code back
 * into a language. fromCode has no table of its own: it walks allCases and compares with code, so
 * the list and the two switches must cover the same languages. Nothing here resolves `system` to a
 * real language.
 */
#include "shell/AppLanguage.h"

#include "shell/LocalizedText.h"

namespace AppLanguages {

const QList<AppLanguage>& allCases()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // A language left out here cannot be found by fromCode, even if code knows it.
    static const QList<AppLanguage> cases = {AppLanguage::system, AppLanguage::simplifiedChinese,
        AppLanguage::traditionalChinese, AppLanguage::english, AppLanguage::japanese, AppLanguage::korean,
        AppLanguage::german, AppLanguage::french, AppLanguage::spanish, AppLanguage::portugueseBrazil};
    return cases;
}

QString code(AppLanguage language)
{
    switch (language) {
    case AppLanguage::system:
        return QStringLiteral("system");
    case AppLanguage::simplifiedChinese:
        return QStringLiteral("zh-Hans");
    case AppLanguage::traditionalChinese:
        return QStringLiteral("zh-Hant");
    case AppLanguage::english:
        return QStringLiteral("en");
    case AppLanguage::japanese:
        return QStringLiteral("ja");
    case AppLanguage::korean:
        return QStringLiteral("ko");
    case AppLanguage::german:
        return QStringLiteral("de");
    case AppLanguage::french:
        return QStringLiteral("fr");
    case AppLanguage::spanish:
        return QStringLiteral("es");
    case AppLanguage::portugueseBrazil:
        return QStringLiteral("pt-BR");
    }
    return QStringLiteral("system");
}

// The match is exact and case-sensitive: "pt-BR" gives portugueseBrazil, while "pt-br" and plain
// "zh" give nothing.
std::optional<AppLanguage> fromCode(const QString& value)
{
    for (AppLanguage language : allCases()) {
        if (code(language) == value)
            return language;
    }
    return std::nullopt;
}

QString nativeName(AppLanguage language)
{
    switch (language) {
    case AppLanguage::system:
        return localizedText(QStringLiteral("跟随系统"));
    case AppLanguage::simplifiedChinese:
        return QStringLiteral("简体中文");
    case AppLanguage::traditionalChinese:
        return QStringLiteral("繁體中文");
    case AppLanguage::english:
        return QStringLiteral("English");
    case AppLanguage::japanese:
        return QStringLiteral("日本語");
    case AppLanguage::korean:
        return QStringLiteral("한국어");
    case AppLanguage::german:
        return QStringLiteral("Deutsch");
    case AppLanguage::french:
        return QStringLiteral("Français");
    case AppLanguage::spanish:
        return QStringLiteral("Español");
    case AppLanguage::portugueseBrazil:
        return QStringLiteral("Português (Brasil)");
    }
    return {};
}

// `system` gives false even for a user whose preferred language is Chinese, so resolve it first.
bool isChinese(AppLanguage language)
{
    return language == AppLanguage::simplifiedChinese || language == AppLanguage::traditionalChinese;
}

}  // namespace AppLanguages
