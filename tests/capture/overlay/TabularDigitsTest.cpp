#include <QFontDatabase>

#include <gtest/gtest.h>

#include "capture/overlay/TabularDigits.h"

namespace {

// Advances of a font with proportional digits: "1" is narrow, every other character 6 wide.
qreal proportionalAdvance(const QString& text)
{
    qreal total = 0;
    for (const QChar c : text)
        total += c == QLatin1Char('1') ? 3 : 6;
    return total;
}

qreal laidOutWidth(const QString& text)
{
    const QList<TabularDigits::Piece> pieces = TabularDigits::layOut(text, proportionalAdvance);
    return pieces.isEmpty() ? 0 : pieces.last().x + pieces.last().width;
}

}  // namespace

// The selection's size label must not jitter while the numbers change during a drag.
TEST(TabularDigits, NumbersOfOneLengthTakeOneWidthInAProportionalFont)
{
    const QString labels[] = {QStringLiteral("1111 × 111 px"), QStringLiteral("8888 × 888 px"),
        QStringLiteral("1080 × 720 px"), QStringLiteral("2560 × 141 px")};
    for (const QString& label : labels) {
        SCOPED_TRACE(label.toStdString());
        EXPECT_DOUBLE_EQ(laidOutWidth(label), 7 * 6 + proportionalAdvance(QStringLiteral(" ×  px")));
        // The text after the width starts at one place whatever its digits.
        const QList<TabularDigits::Piece> pieces = TabularDigits::layOut(label, proportionalAdvance);
        const auto times = std::find_if(pieces.begin(), pieces.end(),
            [](const TabularDigits::Piece& piece) { return piece.text.contains(QStringLiteral("×")); });
        ASSERT_NE(times, pieces.end());
        EXPECT_DOUBLE_EQ(times->x, 4 * 6);
    }
    EXPECT_DOUBLE_EQ(laidOutWidth(QString()), 0);
    EXPECT_DOUBLE_EQ(laidOutWidth(QStringLiteral("× px")), proportionalAdvance(QStringLiteral("× px")));

    // The font-based width is the same layout with the font's advances.
    const QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    EXPECT_DOUBLE_EQ(TabularDigits::width(font, QStringLiteral("1111 × 1 px")),
        TabularDigits::width(font, QStringLiteral("8888 × 8 px")));
}
