#include <iostream>

#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include "LookedUpTextCollector.h"
#include "SourceTokens.h"
#include "TestSupport.h"
#include "shell/UITextTable.h"

namespace {

QString sourceFolder()
{
    return QDir(TestSupport::sourceDirectory()).filePath(QStringLiteral("Vantorel"));
}

QSet<QString> textsOf(const LookedUpTextCollector& collector)
{
    QSet<QString> texts;
    for (const auto& text : collector.texts())
        texts.insert(text.text);
    return texts;
}

}  // namespace

// A mistyped source text falls back to the source text (or English) without a word; here it
// fails, naming the literal and the lookup that reaches it.
TEST(LookedUpTextsTest, EveryLookedUpTextHasARow)
{
    const LookedUpTextCollector collector(sourceFolder());
    ASSERT_FALSE(collector.texts().isEmpty()) << "no lookups found below " << sourceFolder().toStdString();
    for (const auto& text : collector.texts()) {
        EXPECT_TRUE(UITextTable::lookup(text.text, AppLanguage::english).has_value())
            << text.place.toStdString() << ": \"" << text.text.toStdString() << "\" (looked up at "
            << text.lookup.toStdString() << ") has no row in Vantorel/shell/texts/*.inc";
    }
    // Lookups of texts computed at run time; their texts come from elsewhere (stored data, a list).
    for (const QString& place : collector.untraced())
        std::cout << "note: untraced lookup at " << place.toStdString() << '\n';
}

// Every fragment file (any *.inc under shell/texts, whoever added it) is compiled into the
// tables, so the test above checks against all of them.
TEST(LookedUpTextsTest, EveryFragmentRowIsInTheTables)
{
    const QDir folder(QDir(sourceFolder()).filePath(QStringLiteral("shell/texts")));
    const QStringList fragments = folder.entryList({QStringLiteral("*.inc")}, QDir::Files);
    ASSERT_FALSE(fragments.isEmpty());
    int rows = 0;
    for (const QString& fragment : fragments) {
        QFile file(folder.filePath(fragment));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << fragment.toStdString();
        const SourceTokens tokens(file.readAll());
        for (int at = 0; at + 1 < tokens.size(); ++at) {
            if (!tokens.is(at, "{") || tokens.at(at + 1).kind != SourceTokens::Kind::text)
                continue;
            ++rows;
            EXPECT_TRUE(UITextTable::lookup(tokens.at(at + 1).value, AppLanguage::english).has_value())
                << fragment.toStdString() << ":" << tokens.at(at + 1).line << ": \""
                << tokens.at(at + 1).value.toStdString() << "\" is not in the built tables (re-run cmake)";
        }
    }
    EXPECT_EQ(rows, int(UITextTable::rows().size()));
}

// The collector follows a text through every way the code hands one to a lookup, and nothing
// else: not the other arguments, not comments, not constants no lookup reaches.
TEST(LookedUpTextsTest, FollowsEveryWayATextReachesALookup)
{
    const QString fixture = QDir(TestSupport::sourceDirectory()).filePath(QStringLiteral("tests/shell/texts/fixture"));
    const LookedUpTextCollector collector(fixture);
    const QSet<QString> expected = {
        QStringLiteral("直接的文字"),  // a literal
        QStringLiteral("分成两行的文字"),  // joined literals
        QStringLiteral("带参数 %@"),  // with arguments
        QStringLiteral("原样的文字"),  // a raw literal
        QStringLiteral("文件里的常量"),  // a QString constant, through AIError::localized
        QStringLiteral("字节常量"),  // a char constant, through QString::fromUtf8
        QStringLiteral("头文件里的常量"),  // a class constant in a header, qualified and not
        QStringLiteral("三元甲"),  // either side of a conditional
        QStringLiteral("三元乙"),
        QStringLiteral("比较之后"),  // not the literal it is compared with
        QStringLiteral("函数返回的文字"),  // returned by a function
        QStringLiteral("画笔"),  // a field of a row a function returns
        QStringLiteral("表里的第一行"),  // a field of each row of a table
        QStringLiteral("表里的第二行"),
        QStringLiteral("交给平台的文字"),  // through a TextLookup and a helper that hands on its parameter
        QStringLiteral("具名 lambda 的文字"),  // through a named lambda
    };
    EXPECT_EQ(textsOf(collector), expected);
    EXPECT_EQ(collector.untraced().join(u' ').toStdString(), "Menu.cpp:14");
    for (const auto& text : collector.texts()) {
        if (text.text == u"画笔") {
            EXPECT_EQ(text.place, QStringLiteral("Labels.cpp:24"));
            EXPECT_EQ(text.lookup, QStringLiteral("Menu.cpp:9"));
        }
    }
}
