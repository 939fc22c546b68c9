/*
 * Chooses the language of the interface and looks up its texts. Lists of preferred languages are
 * reduced to the first code the program speaks, which becomes an AppLanguage or a ResultLanguage,
 * with English when none fits. A text lookup resolves its language first, then tries the table,
 * and formats last. The launch language is held in a static, so a changed preference shows in it
 * only at the next launch.
 */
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
    // A script tag outranks the region: "zh-Hans-HK" is simplified although "hk" alone would make
    // it traditional. With neither, as in "zh-CN", the answer is simplified.
    if (parts.contains("hant"))
        return true;
    if (parts.contains("hans"))
        return false;
    return parts.contains("tw") || parts.contains("hk") || parts.contains("mo");
}

// The code of the first of `preferredLanguages` ("zh-Hant-TW", "pt_PT", "en" …) that the
// program speaks, in the codes the interface and the result languages share: "zh-Hans",
// "zh-Hant", "en", "ja", "ko", "de", "fr", "es" or "pt-BR".
std::optional<QString> firstSpokenLanguageCode(const QStringList& preferredLanguages)
{
    // The user's order decides, and languages the program does not speak are passed over: "it-IT",
    // "de-DE" gives "de".
    for (const QString& entry : preferredLanguages) {
        const QStringList parts = normalisedParts(entry);
        if (parts.isEmpty())
            continue;
        const QString& first = parts.first();
        if (first == "zh")
            return isTraditionalChinese(parts) ? QStringLiteral("zh-Hant") : QStringLiteral("zh-Hans");
        // Brazilian Portuguese is the one variant offered, so "pt_PT" gets it too.
        if (first == "pt")
            return QStringLiteral("pt-BR");
        for (const char* code : {"en", "ja", "ko", "de", "fr", "es"}) {
            if (first == QLatin1String(code))
                return first;
        }
    }
    return std::nullopt;
}

}  // namespace

AppLanguage resolveAppLanguage(AppLanguage language, const QStringList& preferredLanguages)
{
    if (language != AppLanguage::system)
        return language;
    const std::optional<QString> code = firstSpokenLanguageCode(preferredLanguages);
    // Dereferenced unchecked: every code firstSpokenLanguageCode returns must be known to
    // AppLanguages and, for defaultResultLanguage, to ResultLanguages. A new code there has to be
    // added to both.
    return code ? *AppLanguages::fromCode(*code) : AppLanguage::english;
}

ResultLanguage defaultResultLanguage(const QStringList& preferredLanguages)
{
    const std::optional<QString> code = firstSpokenLanguageCode(preferredLanguages);
    return code ? *ResultLanguages::fromCode(*code) : ResultLanguage::english;
}

std::optional<ResultLanguage> parseResultLanguage(const QString& text)
{
    // Matches the whole text exactly, case included, against the native name, the English name and
    // the code; the first language that fits wins.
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
    // An empty list of the application's own counts as none, so the system-wide choice still
    // applies.
    if (const auto own = UserDefaults::standard().stringList(kAppleLanguagesKey); own && !own->isEmpty())
        return *own;
    return preferredLanguageCodes();
}

AppLanguage launchInterfaceLanguage()
{
    // Evaluated at the first call and kept, so that call must come after any change to the stored
    // preferences that this launch is to honour, such as the preference migration.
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
        // A percent sign at the very end has no directive and is kept as it is.
        if (c != '%' || i + 1 >= format.size()) {
            result.append(c);
            continue;
        }
        const QChar directive = format.at(i + 1);
        if (directive == '%') {
            result.append('%');
            ++i;
        } else if (directive == '@' || directive == 'd') {
            // Both directives take the next argument whatever its type, so "%d" also accepts a
            // text. With too few arguments the directive disappears; surplus arguments are
            // ignored. Inserted text is not scanned again, so a "%@" inside an argument stays.
            // Example: "%d%%" with 5 gives "5%".
            if (next < arguments.size()) {
                const TextArgument& argument = arguments.at(next++);
                if (const QString* text = std::get_if<QString>(&argument))
                    result.append(*text);
                else
                    result.append(QString::number(std::get<qint64>(argument)));
            }
            ++i;
        } else {
            // An unknown directive keeps its percent sign, and the next round copies the character
            // after it.
            result.append(c);
        }
    }
    return result;
}

QString localizedText(const QString& source, AppLanguage language, const QList<TextArgument>& arguments)
{
    // Here the system language is resolved from the system-wide list, not from the application's
    // own entry as launchInterfaceLanguage does.
    const AppLanguage resolved = resolveAppLanguage(language, preferredLanguageCodes());
    QString text = source;
    // The source is already simplified Chinese. Other languages fall back to the English row, then
    // to the source itself.
    if (resolved != AppLanguage::simplifiedChinese) {
        if (auto row = UITextTable::lookup(source, resolved))
            text = *row;
        else if (auto english = UITextTable::lookup(source, AppLanguage::english))
            text = *english;
    }
    // Formatting is skipped altogether, so "%%" also stays doubled.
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
