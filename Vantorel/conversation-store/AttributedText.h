#pragma once

#include <memory>
#include <optional>

#include <QColor>
#include <QList>
#include <QString>
#include <QUrl>

class QTextDocument;

// Styled text as the answer renderer builds it: runs of text, each with its whole set of
// attributes; a line feed ends a paragraph, and a paragraph takes the paragraph style of its
// first run. Kept apart from QTextDocument so the rendering can be compared and tested as
// values; toDocument() turns it into a document for a text view.
struct TextTableInfo {
    int columns = 0;
};

struct ParagraphStyle {
    double lineSpacing = 0;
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

    friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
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

    // A new document holding this text, with tables as text tables.
    std::unique_ptr<QTextDocument> toDocument() const;

    friend bool operator==(const AttributedText&, const AttributedText&) = default;

private:
    QList<TextRun> m_runs;
    qsizetype m_length = 0;
};
