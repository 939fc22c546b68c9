/*
 * Checks how the sign-in's texts are chosen. One test calls accountText and accountServiceLanguage
 * directly for several languages; the other scans the sign-in's source for literal pairs and looks
 * each one up in the shared translation table, so a new text without its row fails here.
 */
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "account/AccountText.h"
#include "shell/UITextTable.h"

TEST(AccountTextTest, PicksTheLiteralOrTheTableByLanguage)
{
    EXPECT_EQ(accountText("重试", "Retry", AppLanguage::simplifiedChinese), u"重试"_qs);
    EXPECT_EQ(accountText("重试", "Retry", AppLanguage::english), u"Retry"_qs);
    EXPECT_EQ(accountText("重试", "Retry", AppLanguage::german), u"Erneut versuchen"_qs);
    EXPECT_EQ(accountText("重试", "Retry", AppLanguage::traditionalChinese), u"重試"_qs);
    // A text without a row falls back to the English literal.
    EXPECT_EQ(accountText("没有这一行", "No such row", AppLanguage::japanese), u"No such row"_qs);
    EXPECT_EQ(accountServiceLanguage(AppLanguage::traditionalChinese), u"zh-CN"_qs);
    EXPECT_EQ(accountServiceLanguage(AppLanguage::french), u"en"_qs);
}

// Every pair written in the sign-in's code has its row, whose English is the pair's English.
TEST(AccountTextTest, EveryPairHasItsTranslations)
{
    // Matches pairs written as plain literals; \s* also spans a line break after the bracket or
    // the comma.
    const QRegularExpression pair(QStringLiteral(R"re(accountText\(\s*"([^"]+)",\s*"([^"]+)")re"));
    int pairs = 0;
    for (const QString folder : {u"account"_qs, u"account-web"_qs}) {
        QDirIterator files(TestSupport::sourceDirectory() + u"/Vantorel/"_qs + folder, {u"*.cpp"_qs});
        while (files.hasNext()) {
            QFile file(files.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QString source = QString::fromUtf8(file.readAll());
            for (auto match = pair.globalMatch(source); match.hasNext();) {
                const auto found = match.next();
                SCOPED_TRACE(found.captured(1).toStdString());
                ++pairs;
                // The Chinese literal is the key, so a row whose English has drifted from the code
                // fails here.
                EXPECT_EQ(UITextTable::lookup(found.captured(1), AppLanguage::english), found.captured(2));
                EXPECT_TRUE(UITextTable::lookup(found.captured(1), AppLanguage::korean));
            }
        }
    }
    // With a wrong folder or a pattern that matches nothing, the loop would pass without checking
    // a single pair.
    EXPECT_GT(pairs, 0);
}
