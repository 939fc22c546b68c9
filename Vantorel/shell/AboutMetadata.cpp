/*
 * Turns an application's info dictionary into the values of an about display, and builds website
 * and feedback addresses for a language. Dictionary entries count only when stored as strings;
 * anything missing or unsuitable falls back to a placeholder or is left out, so no error is
 * reported. Both address builders first resolve the requested language against the preferred ones,
 * then extend the caller's base through appendingPath().
 */
#include "shell/AboutMetadata.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include "shell/LocalizedText.h"

namespace {

const QString kEmDash = QStringLiteral("—");
const QString kStoreProductPageBase = QStringLiteral("https://apps.apple.com/app/id");

// Nothing for a missing key, a value of another type or blank text, so callers can chain fallbacks
// with value_or. A number is not converted: the integer 12 counts as absent.
std::optional<QString> trimmedText(const QVariantMap& info, const QString& key)
{
    const QVariant value = info.value(key);
    if (value.metaType().id() != QMetaType::QString)
        return std::nullopt;
    const QString text = value.toString().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// The prefix is relative and ends in a slash, ready for appendingPath(). English has none and
// lives at the base itself, as does a language left at system.
QString languagePrefix(AppLanguage language)
{
    switch (language) {
    case AppLanguage::simplifiedChinese:
        return QStringLiteral("zh/");
    case AppLanguage::traditionalChinese:
        return QStringLiteral("zh-hant/");
    case AppLanguage::japanese:
        return QStringLiteral("ja/");
    case AppLanguage::korean:
        return QStringLiteral("ko/");
    case AppLanguage::german:
        return QStringLiteral("de/");
    case AppLanguage::french:
        return QStringLiteral("fr/");
    case AppLanguage::spanish:
        return QStringLiteral("es/");
    case AppLanguage::portugueseBrazil:
        return QStringLiteral("pt-br/");
    case AppLanguage::english:
    case AppLanguage::system:
        break;
    }
    return {};
}

// Adds the separating slash only where it is missing: "/docs" and "ja/" give "/docs/ja/", not
// "/docsja/", and an empty path gives "/ja/".
QUrl appendingPath(QUrl base, const QString& relative)
{
    QString path = base.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    base.setPath(path + relative);
    return base;
}

}  // namespace

AboutMetadata AboutMetadata::fromInfoDictionary(const QVariantMap& info, const QImage& icon)
{
    AboutMetadata metadata;
    metadata.name = trimmedText(info, QStringLiteral("CFBundleDisplayName"))
                        .value_or(trimmedText(info, QStringLiteral("CFBundleName")).value_or(QStringLiteral("App")));
    metadata.version = trimmedText(info, QStringLiteral("CFBundleShortVersionString")).value_or(kEmDash);
    metadata.build = trimmedText(info, QStringLiteral("CFBundleVersion")).value_or(kEmDash);
    metadata.icon = icon;
    if (const std::optional<QString> id = storeID(info))
        metadata.storeURL = QUrl(kStoreProductPageBase + *id);
    return metadata;
}

// Accepts plain digits that are not all zero and returns them unchanged: "0012" stays "0012",
// while "000", "12a" and " 12" give nothing, since the text is not trimmed here.
std::optional<QString> AboutMetadata::storeID(const QVariantMap& info)
{
    const QVariant value = info.value(QStringLiteral("AppStoreID"));
    if (value.metaType().id() != QMetaType::QString)
        return std::nullopt;
    const QString id = value.toString();
    if (id.isEmpty())
        return std::nullopt;
    bool allZeros = true;
    for (QChar c : id) {
        // An explicit range, because QChar::isDigit() would also accept the digits of other
        // scripts.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        if (c != u'0')
            allZeros = false;
    }
    if (allZeros)
        return std::nullopt;
    return id;
}

QUrl AboutMetadata::websiteURL(AppLanguage language, const QUrl& base)
{
    const AppLanguage resolved = resolveAppLanguage(language, preferredLanguageCodes());
    return appendingPath(base, languagePrefix(resolved));
}

QUrl AboutMetadata::feedbackURL(AppLanguage language, const QVariantMap& info, const QUrl& base)
{
    const AppLanguage resolved = resolveAppLanguage(language, preferredLanguageCodes());
    // Unlike the website, feedback distinguishes only simplified Chinese; traditional Chinese and
    // the other languages share the page without a prefix.
    const QString prefix = resolved == AppLanguage::simplifiedChinese ? QStringLiteral("zh/") : QString();
    QUrl url = appendingPath(base, prefix + QStringLiteral("feedback/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("source"), QStringLiteral("app"));
    // ASCII digits only, and the whole text: a trailing line break is no version.
    static const QRegularExpression kVersionPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,5}\\.[0-9]{1,5}\\.[0-9]{1,5}")));
    // Sent only if it matches untrimmed: "1.2.3" is added, while "1.2" and "1.2.3-beta" leave the
    // address with its source alone.
    const QVariant version = info.value(QStringLiteral("CFBundleShortVersionString"));
    if (version.metaType().id() == QMetaType::QString && kVersionPattern.match(version.toString()).hasMatch())
        query.addQueryItem(QStringLiteral("version"), version.toString());
    // Replaces any query the base carried.
    url.setQuery(query);
    return url;
}
