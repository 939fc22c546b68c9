/*
 * Ties each result language to three texts: a code, its name in its own language and its name in
 * English. The texts come from switches over the enumerators, while fromCode has no table of its
 * own: it searches allCases for the language whose code matches. A new language therefore needs an
 * entry in the list and a case in each of the three switches.
 */
#include "shell/ResultLanguage.h"

namespace ResultLanguages {

const QList<ResultLanguage>& allCases()
{
    // Nothing ties this list to the enum: a language left out would still have a code and names,
    // but fromCode could not find it.
    static const QList<ResultLanguage> cases = {ResultLanguage::simplifiedChinese, ResultLanguage::english,
        ResultLanguage::traditionalChinese, ResultLanguage::japanese, ResultLanguage::korean, ResultLanguage::french,
        ResultLanguage::german, ResultLanguage::spanish, ResultLanguage::portugueseBrazil};
    return cases;
}

QString code(ResultLanguage language)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point at
    // a missing case.
    switch (language) {
    case ResultLanguage::simplifiedChinese:
        return QStringLiteral("zh-Hans");
    case ResultLanguage::english:
        return QStringLiteral("en");
    case ResultLanguage::traditionalChinese:
        return QStringLiteral("zh-Hant");
    case ResultLanguage::japanese:
        return QStringLiteral("ja");
    case ResultLanguage::korean:
        return QStringLiteral("ko");
    case ResultLanguage::french:
        return QStringLiteral("fr");
    case ResultLanguage::german:
        return QStringLiteral("de");
    case ResultLanguage::spanish:
        return QStringLiteral("es");
    case ResultLanguage::portugueseBrazil:
        return QStringLiteral("pt-BR");
    }
    return {};
}

std::optional<ResultLanguage> fromCode(const QString& value)
{
    // The comparison is exact and case-sensitive: "pt-BR" matches at the last entry, while "pt",
    // "pt-br" and an empty string end in nullopt.
    for (ResultLanguage language : allCases()) {
        if (code(language) == value)
            return language;
    }
    return std::nullopt;
}

QString nativeName(ResultLanguage language)
{
    switch (language) {
    case ResultLanguage::simplifiedChinese:
        return QStringLiteral("简体中文");
    case ResultLanguage::english:
        return QStringLiteral("English");
    case ResultLanguage::traditionalChinese:
        return QStringLiteral("繁體中文");
    case ResultLanguage::japanese:
        return QStringLiteral("日本語");
    case ResultLanguage::korean:
        return QStringLiteral("한국어");
    case ResultLanguage::french:
        return QStringLiteral("Français");
    case ResultLanguage::german:
        return QStringLiteral("Deutsch");
    case ResultLanguage::spanish:
        return QStringLiteral("Español");
    case ResultLanguage::portugueseBrazil:
        return QStringLiteral("Português (Brasil)");
    }
    return {};
}

QString englishName(ResultLanguage language)
{
    switch (language) {
    case ResultLanguage::simplifiedChinese:
        return QStringLiteral("Simplified Chinese");
    case ResultLanguage::english:
        return QStringLiteral("English");
    case ResultLanguage::traditionalChinese:
        return QStringLiteral("Traditional Chinese");
    case ResultLanguage::japanese:
        return QStringLiteral("Japanese");
    case ResultLanguage::korean:
        return QStringLiteral("Korean");
    case ResultLanguage::french:
        return QStringLiteral("French");
    case ResultLanguage::german:
        return QStringLiteral("German");
    case ResultLanguage::spanish:
        return QStringLiteral("Spanish");
    case ResultLanguage::portugueseBrazil:
        return QStringLiteral("Brazilian Portuguese");
    }
    // As in the other two switches, a value that is no enumerator, such as a cast integer, ends in
    // a null string.
    return {};
}

}  // namespace ResultLanguages
