/*
 * Checks that switching the interface language also switches the texts Qt supplies for its own
 * dialogs. For each language the test installs the catalogue, looks a known text up directly and
 * then reads it from a real file dialog, and the two must agree. Installation is application-wide,
 * so each row replaces what the previous one left and the order of the rows matters.
 */
#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>

#include <gtest/gtest.h>

#include "shell/QtTranslations.h"

namespace {

QString lookInLabel()
{
    QFileDialog dialog;
    // The platform's own dialog has no Qt label to find. The dialog is built anew on each call, so
    // it takes its texts from the catalogue installed at that moment.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    return label ? label->text() : QString();
}

}  // namespace

// Qt's file dialog takes its texts from Qt's own catalogues, which must follow the interface
// language.
TEST(QtTranslations, QtsOwnDialogTextsFollowTheInterfaceLanguage)
{
    struct Case {
        AppLanguage language;
        const char* locale;
        bool translated;
    };
    const Case cases[] = {
        {AppLanguage::simplifiedChinese, "zh_CN", true},
        {AppLanguage::traditionalChinese, "zh_TW", true},
        {AppLanguage::japanese, "ja", true},
        {AppLanguage::korean, "ko", true},
        {AppLanguage::german, "de", true},
        {AppLanguage::french, "fr", true},
        {AppLanguage::spanish, "es", true},
        {AppLanguage::portugueseBrazil, "pt_BR", true},
        {AppLanguage::english, "en", false},
    };
    const QString english = QStringLiteral("Look in:");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(QtTranslations::catalogueLocale(c.language), QString::fromLatin1(c.locale));
        EXPECT_TRUE(QtTranslations::install(c.language));
        const QString text = QCoreApplication::translate("QFileDialog", "Look in:");
        // Only English may equal the source text; in every other row an unchanged text means the
        // catalogue wasn't loaded or lacks this entry.
        EXPECT_EQ(text != english, c.translated) << text.toStdString();
        EXPECT_EQ(lookInLabel(), text);
    }
    // The system setting names no concrete language, so it has no locale and install() reports
    // false. English is the last row above, so the text is already English when this part runs.
    EXPECT_EQ(QtTranslations::catalogueLocale(AppLanguage::system), QString());
    EXPECT_FALSE(QtTranslations::install(AppLanguage::system));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), english);
}
