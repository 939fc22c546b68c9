#pragma once

#include <memory>
#include <optional>

#include <QColor>
#include <QList>
#include <QString>
#include <QUrl>

#include "answer-rendering/ConversationMathAttachment.h"

class QTextBlockFormat;
class QTextCharFormat;
class QTextDocument;

// Styled text as the answer renderer builds it: runs of text, each with its whole set of
// attributes; a line feed ends a paragraph, and a paragraph takes the paragraph style of its
// first run. Kept apart from QTextDocument so the rendering can be compared and tested as
// values; toDocument() turns it into a document for a text view.
struct TextTableInfo {
    int columns = 0;

    friend bool operator==(const TextTableInfo&, const TextTableInfo&) = default;
};

struct ParagraphStyle {
    double lineSpacing = 0;
    double paragraphSpacingBefore = 0;
    double paragraphSpacing = 0;
    double headIndent = 0;
    double firstLineHeadIndent = 0;
    bool characterWrapping = false;
    std::optional<Qt::Alignment> alignment;
    // A text-table cell: the table, its row and column, and whether it is the header row.
    std::shared_ptr<const TextTableInfo> table;
    int row = 0;
    int column = 0;
    bool header = false;

    // Styles compare as values: two renderings of one table are equal, though each has its
    // own table object (whose identity is what separates neighbouring tables in a document).
    friend bool operator==(const ParagraphStyle& a, const ParagraphStyle& b)
    {
        const bool tablesEqual = a.table == b.table || (a.table && b.table && *a.table == *b.table);
        return tablesEqual && a.lineSpacing == b.lineSpacing && a.paragraphSpacing == b.paragraphSpacing
            && a.paragraphSpacingBefore == b.paragraphSpacingBefore && a.headIndent == b.headIndent
            && a.firstLineHeadIndent == b.firstLineHeadIndent && a.characterWrapping == b.characterWrapping
            && a.alignment == b.alignment && a.row == b.row && a.column == b.column && a.header == b.header;
    }
};

struct TextAttributes {
    bool monospace = false;
    double pointSize = 13;
    bool medium = false;
    bool italic = false;
    QColor foreground;
    std::optional<QColor> background;
    ParagraphStyle paragraph;
    std::optional<QUrl> link;
    bool underline = false;
    bool strikethrough = false;
    // A rendered formula: its attachment (on an object replacement character), the source it
    // stands for (the "VantorelMathSource" attribute) and the tooltip showing that source.
    std::optional<ConversationMathAttachment> attachment;
    std::optional<QString> mathSource;
    std::optional<QString> toolTip;

    friend bool operator==(const TextAttributes&, const TextAttributes&) = default;
};

struct TextRun {
    QString text;
    TextAttributes attributes;

    friend bool operator==(const TextRun&, const TextRun&) = default;
};

class AttributedText {
public:
    void append(const QString& text, const TextAttributes& attributes);
    void append(const AttributedText& other);
    bool isEmpty() const { return m_length == 0; }
    bool endsWithLineFeed() const;
    qsizetype length() const { return m_length; }
    QString string() const;
    const QList<TextRun>& runs() const { return m_runs; }
    // Gives every paragraph after the first line feed `style` (used for list continuation lines).
    void setParagraphStyleAfterFirstLineFeed(const ParagraphStyle& style);

    // The part from `position` on, `length` characters long (all of it when negative).
    AttributedText mid(qsizetype position, qsizetype length = -1) const;
    // The length of the text up to and including its last line feed (0 when it has none).
    qsizetype lastLineFeedEnd() const;

    // A new document holding this text, with tables as text tables.
    std::unique_ptr<QTextDocument> toDocument() const;
    static QTextCharFormat charFormat(const TextAttributes& attributes);
    static QTextBlockFormat blockFormat(const ParagraphStyle& style);

    friend bool operator==(const AttributedText&, const AttributedText&) = default;

private:
    QList<TextRun> m_runs;
    qsizetype m_length = 0;
};
