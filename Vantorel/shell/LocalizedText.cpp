#include "shell/LocalizedText.h"

#include "platform/UserDefaults.h"
#include "shell/LanguagePreferences.h"
#include "shell/UITextTable.h"

namespace {

const QString kAppleLanguagesKey = QStringLiteral("AppleLanguages");

// Lower-cased, "_" as "-", split at "-" with empty parts dropped.
QStringList normalisedParts(const QString& entry)
{
    return entry.toLower().replace('_', '-').split('-', Qt::SkipEmptyParts);
}

bool isTraditionalChinese(const QStringList& parts)
{
    if (parts.contains("hant"))
        return true;
    if (parts.contains("hans"))
        return false;
    return parts.contains("tw") || parts.contains("hk") || parts.contains("mo");
}

}  // namespace

AppLanguage resolveAppLanguage(AppLanguage language, const QStringList& preferredLanguages)
{
    if (language != AppLanguage::system)
        return language;
    for (const QString& entry : preferredLanguages) {
        const QStringList parts = normalisedParts(entry);
        if (parts.isEmpty())
            continue;
        const QString& first = parts.first();
        if (first == "zh")
            return isTraditionalChinese(parts) ? AppLanguage::traditionalChinese : AppLanguage::simplifiedChinese;
        if (first == "en")
            return AppLanguage::english;
        if (first == "ja")
            return AppLanguage::japanese;
        if (first == "ko")
            return AppLanguage::korean;
        if (first == "de")
            return AppLanguage::german;
        if (first == "fr")
            return AppLanguage::french;
        if (first == "es")
            return AppLanguage::spanish;
        if (first == "pt")
            return AppLanguage::portugueseBrazil;
    }
    return AppLanguage::english;
}

ResultLanguage defaultResultLanguage(const QStringList& preferredLanguages)
{
    for (const QString& entry : preferredLanguages) {
        const QStringList parts = normalisedParts(entry);
        if (parts.isEmpty())
            continue;
        const QString& first = parts.first();
        if (first == "zh")
            return isTraditionalChinese(parts) ? ResultLanguage::traditionalChinese : ResultLanguage::simplifiedChinese;
        if (first == "pt")
            return ResultLanguage::portugueseBrazil;
        for (const char* code : {"en", "ja", "ko", "fr", "de", "es"}) {
            if (first == QLatin1String(code))
                return *ResultLanguages::fromCode(first);
        }
    }
    return ResultLanguage::english;
}

std::optional<ResultLanguage> parseResultLanguage(const QString& text)
{
    for (ResultLanguage language : ResultLanguages::allCases()) {
        if (ResultLanguages::nativeName(language) == text || ResultLanguages::englishName(language) == text
            || ResultLanguages::code(language) == text)
            return language;
    }
    return std::nullopt;
}

QStringList preferredLanguageCodes()
{
    if (const auto list = UserDefaults::global().stringList(kAppleLanguagesKey))
        return *list;
    return UserDefaults::environmentLanguages();
}

QStringList applicationPreferredLanguages()
{
    if (const auto own = UserDefaults::standard().stringList(kAppleLanguagesKey); own && !own->isEmpty())
        return *own;
    return preferredLanguageCodes();
}

AppLanguage launchInterfaceLanguage()
{
    static const AppLanguage language = resolveAppLanguage(
        LanguagePreferences(UserDefaults::standard()).interfaceLanguage(), applicationPreferredLanguages());
    return language;
}

QString formatText(const QString& format, const QList<TextArgument>& arguments)
{
    QString result;
    result.reserve(format.size() + 16 * arguments.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c != '%' || i + 1 >= format.size()) {
            result.append(c);
            continue;
        }
        const QChar directive = format.at(i + 1);
        if (directive == '%') {
            result.append('%');
            ++i;
        } else if (directive == '@' || directive == 'd') {
            if (next < arguments.size()) {
                const TextArgument& argument = arguments.at(next++);
                if (const QString* text = std::get_if<QString>(&argument))
                    result.append(*text);
                else
                    result.append(QString::number(std::get<qint64>(argument)));
            }
            ++i;
        } else {
            result.append(c);
        }
    }
    return result;
}

QString localizedText(const QString& source, AppLanguage language, const QList<TextArgument>& arguments)
{
    const AppLanguage resolved = resolveAppLanguage(language, preferredLanguageCodes());
    QString text = source;
    if (resolved != AppLanguage::simplifiedChinese) {
        if (auto row = UITextTable::lookup(source, resolved))
            text = *row;
        else if (auto english = UITextTable::lookup(source, AppLanguage::english))
            text = *english;
    }
    if (arguments.isEmpty())
        return text;
    return formatText(text, arguments);
}

QString localizedText(const QString& source, const QList<TextArgument>& arguments)
{
    return localizedText(source, launchInterfaceLanguage(), arguments);
}

std::optional<QString> translatedTextIfPresent(const QString& source, AppLanguage language)
{
    const AppLanguage resolved = resolveAppLanguage(language, preferredLanguageCodes());
    if (resolved == AppLanguage::simplifiedChinese)
        return source;
    return UITextTable::lookup(source, resolved);
}
