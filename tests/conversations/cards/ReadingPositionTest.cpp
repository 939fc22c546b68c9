// The reading position is the same place in the text at every width: read at one width, it
// scrolls to the line holding that character at another, and back to the same offset.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "CardTestSupport.h"
#include "conversations/cards/ReadingPosition.h"

namespace {

std::unique_ptr<QTextDocument> documentAt(const QString& markdown, double width)
{
    std::unique_ptr<QTextDocument> document = CardTestSupport::answerText(markdown).toDocument();
    document->setTextWidth(width);
    return document;
}

double height(QTextDocument* document)
{
    return document->documentLayout()->documentSize().height();
}

// The first character of the line that holds `character`.
qint64 lineStart(QTextDocument* document, qint64 character)
{
    const QTextBlock block = document->findBlock(int(character));
    const QTextLine line = block.layout()->lineForTextPosition(int(character - block.position()));
    return block.position() + line.textStart();
}

}  // namespace

TEST(ReadingPositionTest, RoundTripsAtOneWidth)
{
    auto document = documentAt(CardTestSupport::paragraphs(30), 400);
    const double lineHeight = document->firstBlock().layout()->lineAt(0).height();
    for (double y : {0.0, 37.0, 250.5, height(document.get()) / 2, height(document.get()) - 30}) {
        const ReadingPosition position = ReadingPosition::read(document.get(), y);
        const double offset = position.scrollOffset(document.get());
        // Inside a line the offset comes back exactly; in the gap between paragraphs the next
        // line's top is the place.
        EXPECT_GE(offset, y - 0.001) << "at " << y;
        EXPECT_LT(offset, y + lineHeight) << "at " << y;
        EXPECT_EQ(ReadingPosition::read(document.get(), offset), position) << "at " << y;
    }
    // A place inside a line.
    const ReadingPosition inside = ReadingPosition::read(document.get(), 3);
    EXPECT_EQ(inside, (ReadingPosition {0, 3}));
    EXPECT_DOUBLE_EQ(inside.scrollOffset(document.get()), 3);
}

TEST(ReadingPositionTest, FindsTheSamePlaceAcrossWidths)
{
    struct Case {
        double from;
        double to;
    };
    for (const Case c : {Case {600, 250}, Case {250, 600}, Case {400, 120}, Case {120, 900}}) {
        auto document = documentAt(CardTestSupport::paragraphs(30), c.from);
        const double y = height(document.get()) * 0.6 + 3;
        const ReadingPosition position = ReadingPosition::read(document.get(), y);
        ASSERT_GT(position.firstVisibleCharacter, 0);

        document->setTextWidth(c.to);
        const double offset = position.scrollOffset(document.get());
        const ReadingPosition there = ReadingPosition::read(document.get(), offset);
        // The line holding the character is at the top at the new width.
        EXPECT_EQ(there.firstVisibleCharacter, lineStart(document.get(), position.firstVisibleCharacter))
            << c.from << " → " << c.to;

        document->setTextWidth(c.from);
        EXPECT_NEAR(position.scrollOffset(document.get()), y, 0.001) << c.from << " → " << c.to << " → back";
    }
}

TEST(ReadingPositionTest, EdgesOfTheText)
{
    auto document = documentAt(CardTestSupport::paragraphs(5), 300);
    const qint64 length = document->characterCount() - 1;

    // Above the text: its first character, no offset.
    EXPECT_EQ(ReadingPosition::read(document.get(), -40), (ReadingPosition {0, 0}));

    // A character past the end scrolls to the last line.
    const ReadingPosition beyond {length + 500, 0};
    const ReadingPosition last {lineStart(document.get(), length - 1), 0};
    EXPECT_DOUBLE_EQ(beyond.scrollOffset(document.get()), last.scrollOffset(document.get()));

    // An offset larger than its line stops at the line's last point.
    const ReadingPosition first = ReadingPosition::read(document.get(), 0);
    const double lineHeight = document->firstBlock().layout()->lineAt(0).height();
    EXPECT_NEAR(
        (ReadingPosition {first.firstVisibleCharacter, 500}).scrollOffset(document.get()), lineHeight - 1, 0.001);

    // An empty text has one position and one offset.
    QTextDocument empty;
    EXPECT_EQ(ReadingPosition::read(&empty, 120), (ReadingPosition {0, 0}));
    EXPECT_EQ((ReadingPosition {12, 30}).scrollOffset(&empty), 0);
}
