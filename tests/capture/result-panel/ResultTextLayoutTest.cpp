/*
 * Checks the line placement, hit testing and drawing of ResultTextLayout, a layout that shortens
 * lines beside a reserved corner. documentWith builds a document with either that layout or Qt's
 * own, and linesOf flattens whatever was laid out into LaidLine records, so two documents can be
 * compared line by line. Qt's layout serves as the reference when there is no corner, and a
 * freshly built document serves as the reference after edits. The last two tests take line
 * positions from linesOf and use them to aim points at the text and to pick rows of a painted
 * image.
 */
#include <vector>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include "capture/result-panel/ResultTextLayout.h"

namespace {

// Every expected width derives from this: a full line is 384 wide, and one beside the corner below
// is 384 - 36 = 348.
constexpr qreal kTextWidthPoints = 384;
const QSizeF kCloseButtonCorner(36, 18);

// The panel's paragraphs: 13 px text, 3 points between lines, 5 between paragraphs.
QTextCharFormat charFormat()
{
    QTextCharFormat format;
    QFont font = QApplication::font();
    font.setPixelSize(13);
    format.setFont(font);
    return format;
}

// The bottom margin makes the step between paragraphs differ from the step between lines, so a
// layout that ignored either would put later lines at the wrong height.
QTextBlockFormat blockFormat()
{
    QTextBlockFormat format;
    format.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
    format.setBottomMargin(5);
    return format;
}

// A document holding `text` as the panel fills it, laid out by ours or by Qt's own layout.
std::unique_ptr<QTextDocument> documentWith(const QString& text, bool ours, QSizeF exclusion = QSizeF())
{
    // The format and text go in after the layout is installed, so our layout receives them as
    // document changes, the same route that later edits take.
    auto document = std::make_unique<QTextDocument>();
    if (ours) {
        // The document is the layout's parent and takes it over in setDocumentLayout, so the raw
        // pointer needs no delete.
        auto* layout = new ResultTextLayout(document.get());
        layout->setExclusion(exclusion);
        document->setDocumentLayout(layout);
    }
    // Qt's default margin would shift every line and narrow it; with 0 the first line starts at
    // the origin and a full line is as wide as the text width.
    document->setDocumentMargin(0);
    document->setTextWidth(kTextWidthPoints);
    QTextCursor cursor(document.get());
    // Set on the still empty first paragraph, because each line break in the inserted text splits
    // off a paragraph that inherits this format.
    cursor.setBlockFormat(blockFormat());
    // An empty paragraph has no characters to take a font from, so its height comes from this
    // format.
    cursor.setBlockCharFormat(charFormat());
    cursor.insertText(text, charFormat());
    return document;
}

// Gives null for a document that uses Qt's own layout, so call it just for documents built with
// `ours` set.
ResultTextLayout* oursOf(QTextDocument& document)
{
    return qobject_cast<ResultTextLayout*>(document.documentLayout());
}

QString words(int count, const QString& word = QStringLiteral("word"))
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << word;
    return list.join(' ');
}

// One laid out line. `start` and `length` count characters within the paragraph, not within the
// document; add the block's position to get a document position.
struct LaidLine {
    int block;
    int start;
    int length;
    QPointF position;  // in the document
    qreal width;
    qreal naturalWidth;
    qreal firstLetterX;  // where the line's first character is drawn, in the document

    // Compares all fields. The widths and the letter's x must be equal to the last bit, while
    // QPointF's own comparison allows for rounding.
    bool operator==(const LaidLine&) const = default;
};

// Lets gtest print readable lines when two vectors differ; the hit test below also uses it for its
// trace message.
std::ostream& operator<<(std::ostream& out, const LaidLine& line)
{
    return out << "{block " << line.block << ", " << line.start << "+" << line.length << " at (" << line.position.x()
               << ", " << line.position.y() << ") width " << line.width << " natural " << line.naturalWidth
               << ", letter x " << line.firstLetterX << "}";
}

std::vector<LaidLine> linesOf(QTextDocument& document)
{
    document.documentLayout()->documentSize();  // Qt's own layout works lazily
    std::vector<LaidLine> lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Qt's layout places a paragraph's layout at its frame's left edge, ours too.
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // In right-to-left text the first character sits at the right of the line, so its x is
            // recorded besides the line's own left edge.
            lines.push_back(
                {block.blockNumber(), line.textStart(), line.textLength(), layout->position() + line.position(),
                    line.width(), line.naturalTextWidth(), layout->position().x() + line.cursorToX(line.textStart())});
        }
    }
    return lines;
}

}  // namespace

// With an empty exclusion the two layouts must agree on every line and on the total size, which
// makes Qt's result the specification for wrapping, spacing and empty paragraphs.
TEST(ResultTextLayoutTest, WithoutAnExclusionTheLinesAreWhereQtsOwnLayoutPutsThem)
{
    // Each text takes a different path: wrapping over several paragraphs, empty paragraphs in the
    // middle and at both ends, tabs, right-to-left words, and a script that can break between
    // characters.
    const QString cases[] = {
        QStringLiteral("One line"),
        words(120) + "\n" + words(12, QStringLiteral("second")),
        QStringLiteral("before\n\nafter an empty paragraph"),
        QStringLiteral("\nafter a leading break\n"),
        QStringLiteral("tab\tseparated\tcolumns"),
        words(60, QStringLiteral("مرحبا")) + "\n" + words(8, QStringLiteral("left")),
        words(70, QStringLiteral("一二三四五六")),
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.left(40).toStdString());
        auto qt = documentWith(text, false);
        auto ours = documentWith(text, true);
        EXPECT_EQ(linesOf(*ours), linesOf(*qt));
        EXPECT_EQ(ours->documentLayout()->documentSize(), qt->documentLayout()->documentSize());
        EXPECT_EQ(ours->toPlainText(), text);
    }
}

TEST(ResultTextLayoutTest, OnlyLinesWhoseTopIsWithinTheExclusionStopShortOfIt)
{
    const QString text = words(150) + "\n" + words(40, QStringLiteral("next"));
    const std::vector<LaidLine> full = linesOf(*documentWith(text, false));
    // At most three lines are shortened below, so more than four guarantees that full-width lines
    // follow them in each case.
    ASSERT_GT(full.size(), 4u);
    // The first line's top is at 0, so the second line's top is also the distance from one line to
    // the next.
    const qreal pitch = full[1].position.y();
    struct Case {
        QSizeF exclusion;
        int shortLines;
    };
    // A line is short when its top is less than the exclusion's height. Tops lie at 0, pitch and 2
    // * pitch, so a height of pitch shortens one line, pitch + 1 shortens two and 2 * pitch + 1
    // shortens three. A height of 0 shortens none, even with a width of 36.
    const Case cases[] = {
        {QSizeF(36, pitch - 1), 1},
        {QSizeF(36, pitch), 1},  // the second line starts right below it
        {QSizeF(36, pitch + 1), 2},
        {QSizeF(50, 2 * pitch + 1), 3},
        {QSizeF(), 0},
        {QSizeF(36, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.exclusion.width() << "x" << c.exclusion.height());
        auto document = documentWith(text, true, c.exclusion);
        const std::vector<LaidLine> lines = linesOf(*document);
        ASSERT_GT(lines.size(), 4u);
        for (size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(i);
            const bool shortened = int(i) < c.shortLines;
            // For example, an exclusion 50 wide leaves 384 - 50 = 334 for a shortened line.
            EXPECT_EQ(lines[i].width, shortened ? kTextWidthPoints - c.exclusion.width() : kTextWidthPoints);
            EXPECT_LE(lines[i].naturalWidth, lines[i].width);
        }
        if (c.shortLines == 0) {
            EXPECT_EQ(lines, full);
        }
        // The text is unchanged whatever its lines look like.
        EXPECT_EQ(document->toPlainText(), text);
        // The document counts its closing paragraph separator too, hence the 1. A character added
        // to force a line break would show up here.
        EXPECT_EQ(document->characterCount(), text.size() + 1);
    }
}

// The same document goes through streaming, a split and a merge, exclusion changes and width
// changes in turn. After each it must match a document built in one go, so lines left over from an
// earlier state fail the comparison.
TEST(ResultTextLayoutTest, EditsAndExclusionChangesEndAsAFreshLayoutOfTheSameText)
{
    const QString text = words(150) + "\n" + words(40, QStringLiteral("next")) + "\n\n" + words(30);
    const std::vector<LaidLine> fresh = linesOf(*documentWith(text, true, kCloseButtonCorner));
    const std::vector<LaidLine> freshWithout = linesOf(*documentWith(text, true));

    // Streamed in pieces, as a translation arrives.
    auto streamed = documentWith(QString(), true, kCloseButtonCorner);
    // Seven characters cut across words and line ends, so earlier lines must be wrapped again as
    // text arrives. The text has 1100 characters, which makes 157 full pieces and a last one of a
    // single character.
    for (int at = 0; at < text.size(); at += 7) {
        QTextCursor end(streamed.get());
        end.movePosition(QTextCursor::End);
        end.insertText(text.mid(at, 7), charFormat());
    }
    EXPECT_EQ(linesOf(*streamed), fresh);
    EXPECT_EQ(streamed->documentLayout()->documentSize(), documentWith(text, true, kCloseButtonCorner)->size());

    // A paragraph break typed into the first line and taken out again.
    QTextCursor cursor(streamed.get());
    // Position 10 is the start of the third word, after "word word ". The new break leaves the
    // cursor at 11, so deletePreviousChar removes exactly that break.
    cursor.setPosition(10);
    cursor.insertBlock();
    EXPECT_NE(linesOf(*streamed), fresh);
    cursor.deletePreviousChar();
    EXPECT_EQ(linesOf(*streamed), fresh);

    // The exclusion taken away for scrolling and given back.
    oursOf(*streamed)->setExclusion(QSizeF());
    // No text changed in between, so the new exclusion alone has to bring about the new lines.
    EXPECT_EQ(linesOf(*streamed), freshWithout);
    oursOf(*streamed)->setExclusion(kCloseButtonCorner);
    EXPECT_EQ(linesOf(*streamed), fresh);

    // A new width lays everything out again.
    streamed->setTextWidth(200);
    streamed->setTextWidth(kTextWidthPoints);
    EXPECT_EQ(linesOf(*streamed), fresh);
}

TEST(ResultTextLayoutTest, PointsFindTheCharactersDrawnThere)
{
    // One-letter words fill each line to within a word of its right edge, which the checks beside
    // the corner rely on.
    const QString text = words(150, QStringLiteral("a")) + "\n" + words(10, QStringLiteral("next"));
    auto document = documentWith(text, true, kCloseButtonCorner);
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    const std::vector<LaidLine> lines = linesOf(*document);
    ASSERT_GE(lines.size(), 3u);
    const qreal pitch = lines[1].position.y() - lines[0].position.y();
    for (const LaidLine& line : lines) {
        SCOPED_TRACE(testing::Message() << line);
        // Hit testing answers in document positions, so the paragraph's own position is added to
        // the line's start.
        const int start = document->findBlockByNumber(line.block).position() + line.start;
        // One point in from the left stays in the first letter's left half, where the nearest
        // cursor position is before the letter, not after it.
        const QPointF left = line.position + QPointF(1, 5);
        EXPECT_EQ(layout->hitTest(left, Qt::FuzzyHit), start);
        EXPECT_EQ(layout->hitTest(left, Qt::ExactHit), start);
        // Down to the next line's top, the point is still on this line.
        EXPECT_EQ(layout->hitTest(line.position + QPointF(1, pitch - 0.5), Qt::FuzzyHit), start);
    }
    // Nothing is drawn beside the close button, though the second line reaches that far.
    ASSERT_GT(lines[1].naturalWidth, kTextWidthPoints - kCloseButtonCorner.width() + 2);
    // x is 384 - 36 + 1 = 349, just past the first line's limit of 348. An exact hit finds nothing
    // there, while one line lower the same x falls on text, since that line was just checked to
    // reach beyond 350.
    const QPointF besideTheButton(kTextWidthPoints - kCloseButtonCorner.width() + 1, 5);
    EXPECT_EQ(layout->hitTest(besideTheButton, Qt::ExactHit), -1);
    EXPECT_NE(layout->hitTest(besideTheButton + QPointF(0, lines[1].position.y()), Qt::ExactHit), -1);
    // A fuzzy hit outside the text goes to the nearest end: above the document that is position 0.
    EXPECT_EQ(layout->hitTest(QPointF(1, -20), Qt::FuzzyHit), 0);
    const QTextBlock last = document->lastBlock();
    // A block's length includes its separator, so 1 is taken off to get the end of the text: the
    // last paragraph starts at 300 and has length 50, which gives 349.
    EXPECT_EQ(layout->hitTest(QPointF(kTextWidthPoints, layout->documentSize().height() + 50), Qt::FuzzyHit),
        last.position() + last.length() - 1);
}

TEST(ResultTextLayoutTest, ASelectionIsDrawnBehindItsOwnLineOnly)
{
    auto document = documentWith(words(150, QStringLiteral("a")), true, kCloseButtonCorner);
    const std::vector<LaidLine> lines = linesOf(*document);
    ASSERT_GE(lines.size(), 3u);
    QAbstractTextDocumentLayout::Selection selection;
    selection.cursor = QTextCursor(document.get());
    // The document has a single paragraph starting at 0, so a line's start can be used as a
    // document position as it is.
    selection.cursor.setPosition(lines[1].start);
    selection.cursor.setPosition(lines[1].start + lines[1].length, QTextCursor::KeepAnchor);
    selection.format.setBackground(Qt::red);
    QAbstractTextDocumentLayout::PaintContext context;
    context.selections = {selection};

    QImage image(QSize(int(kTextWidthPoints), qCeil(document->size().height())), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    document->documentLayout()->draw(&painter, context);
    // Painting has to be finished before the image's pixels are read.
    painter.end();

    // Counts pixels of pure opaque red in one row; pixels covered or blended by a letter do not
    // count.
    const auto redInRow = [&](qreal y) {
        int red = 0;
        for (int x = 0; x < image.width(); ++x)
            red += image.pixel(x, int(y)) == qRgb(255, 0, 0) ? 1 : 0;
        return red;
    };
    EXPECT_EQ(redInRow(lines[0].position.y() + 5), 0);
    // Letters hide part of the background, so more than half the width, 192 pixels, is asked for
    // instead of the full line.
    EXPECT_GT(redInRow(lines[1].position.y() + 5), kTextWidthPoints / 2);
    EXPECT_EQ(redInRow(lines[2].position.y() + 5), 0);
}
