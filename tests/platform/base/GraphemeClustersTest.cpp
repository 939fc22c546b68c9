/*
 * Checks that cutting a text to a number of characters counts what a reader sees as one character,
 * not UTF-16 units, so that a cut doesn't split an accent, a joined emoji or a flag.
 */
#include <gtest/gtest.h>

#include "platform/GraphemeClusters.h"

TEST(GraphemeClustersTest, PrefixKeepsWholeCharacters)
{
    const QString combined = QStringLiteral("e\u0301a");  // é as e + combining acute, then a
    // The family takes eight UTF-16 units, three surrogate pairs and two joiners, and still counts
    // as one.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467x");  // one joined emoji, then x
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA!");  // a regional-indicator pair, then !
    const struct {
        QString text;
        qsizetype count;
        // QString compares null and empty as equal, so the rows expecting QString() accept either.
        QString expected;
    } cases[] = {
        {combined, 1, QStringLiteral("e\u0301")},
        {combined, 2, combined},
        {family, 1, QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467")},
        {flag, 1, QStringLiteral("\U0001F1E9\U0001F1EA")},
        {QStringLiteral("文字识别"), 2, QStringLiteral("文字")},
        {QStringLiteral("abc"), 0, QString()},
        {QStringLiteral("abc"), 10, QStringLiteral("abc")},
        {QString(), 3, QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GraphemeClusters::prefix(c.text, c.count), c.expected) << c.text.toStdString() << " / " << c.count;
}
