/*
 * Swaps the application's single Qt catalogue for that of a given interface language: the static
 * pointer in install owns the current translator between calls, and catalogueLocale supplies the
 * suffix of the file name.
 */
#include "shell/QtTranslations.h"

#include <memory>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace QtTranslations {

QString catalogueLocale(AppLanguage language)
{
    // Qt names its catalogues by the locale (with an underscore), Chinese ones by region.
    switch (language) {
    case AppLanguage::system:
        return {};
    case AppLanguage::simplifiedChinese:
        return QStringLiteral("zh_CN");
    case AppLanguage::traditionalChinese:
        return QStringLiteral("zh_TW");
    default:
        return AppLanguages::code(language).replace(u'-', u'_');
    }
}

bool install(AppLanguage language)
{
    static std::unique_ptr<QTranslator> installed;
    // The old catalogue goes first, so a call that then returns false, or the one for English,
    // leaves none from here installed.
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    const QString locale = catalogueLocale(language);
    if (locale.isEmpty())
        return false;
    if (language == AppLanguage::english)
        return true;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_") + locale, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(translator.get());
    // Qt does not take ownership of an installed translator, so it has to outlive this call.
    installed = std::move(translator);
    return true;
}

}  // namespace QtTranslations
