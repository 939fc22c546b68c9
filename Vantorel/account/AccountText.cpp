/*
 * Chooses the text for a language from a Chinese and English pair, and the language code sent to
 * the account service.
 */
#include "account/AccountText.h"

#include "shell/LocalizedText.h"

// The Chinese literal is also the lookup key, so editing it loses its translations until the
// table's row is changed too.
QString accountText(const char* chinese, const char* english, AppLanguage language)
{
    const QString source = QString::fromUtf8(chinese);
    switch (language) {
    case AppLanguage::simplifiedChinese:
        return source;
    case AppLanguage::english:
        return QString::fromUtf8(english);
    default:
        return translatedTextIfPresent(source, language).value_or(QString::fromUtf8(english));
    }
}

QString accountText(const char* chinese, const char* english)
{
    return accountText(chinese, english, launchInterfaceLanguage());
}

QString accountServiceLanguage(AppLanguage language)
{
    return AppLanguages::isChinese(language) ? QStringLiteral("zh-CN") : QStringLiteral("en");
}

QString accountServiceLanguage()
{
    return accountServiceLanguage(launchInterfaceLanguage());
}
