#include "answer-rendering/AttributedText.h"

#include <map>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include "answer-rendering/ConversationMathTextObject.h"
#include "answer-rendering/TextDocumentWriter.h"
#include "platform/InstalledFontWeight.h"

void AttributedText::append(const QString& text, const TextAttributes& attributes)
{
    // An empty text adds no run, so a stored run always has at least one character;
    // endsWithLineFeed relies on this when it looks at the last run alone.
    if (text.isEmpty())
        return;
    m_length += text.size();
    // Cells of two different tables never share a run, even when they look alike.
    if (!m_runs.isEmpty() && m_runs.last().attributes == attributes
        && m_runs.last().attributes.paragraph.table == attributes.paragraph.table) {
        m_runs.last().text += text;
        return;
    }
    m_runs.append(TextRun {text, attributes});
}

void AttributedText::append(const AttributedText& other)
{
    for (const TextRun& run : other.m_runs)
        append(run.text, run.attributes);
}

bool AttributedText::endsWithLineFeed() const
{
    return !m_runs.isEmpty() && m_runs.last().text.endsWith(u'\n');
}

QString AttributedText::string() const
{
    QString text;
    text.reserve(m_length);
    for (const TextRun& run : m_runs)
        text += run.text;
    return text;
}

void AttributedText::setParagraphStyleAfterFirstLineFeed(const ParagraphStyle& style)
{
    // The text is only split, never changed, so m_length stays right although the runs are
    // replaced directly.
    QList<TextRun> runs;
    bool seen = false;
    for (const TextRun& run : m_runs) {
        if (seen) {
            TextRun changed = run;
            changed.attributes.paragraph = style;
            runs.append(changed);
            continue;
        }
        const qsizetype feed = run.text.indexOf(u'\n');
        if (feed < 0) {
            runs.append(run);
            continue;
        }
        seen = true;
        // The line feed belongs to the paragraph it ends and keeps the old style: "ab\ncd" becomes
        // "ab\n" as before and "cd" in the new style.
        runs.append(TextRun {run.text.left(feed + 1), run.attributes});
        if (feed + 1 < run.text.size()) {
            TextRun rest {run.text.mid(feed + 1), run.attributes};
            rest.attributes.paragraph = style;
            runs.append(rest);
        }
    }
    m_runs = runs;
}

QTextCharFormat AttributedText::charFormat(const TextAttributes& a)
{
    QTextCharFormat format;
    QFont font = a.monospace ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
    // Point sizes are used as whole pixels, so 12.5 becomes 13; Qt accepts no pixel size below 1.
    font.setPixelSize(qMax(1, qRound(a.pointSize)));
    font.setWeight(a.medium ? InstalledFontWeight::emphasis(font, QFont::Medium) : QFont::Normal);
    font.setItalic(a.italic);
    format.setFont(font);
    if (a.foreground.isValid())
        format.setForeground(a.foreground);
    if (a.background)
        format.setBackground(*a.background);
    if (a.link) {
        format.setAnchor(true);
        format.setAnchorHref(a.link->toString(QUrl::FullyEncoded));
    }
    format.setFontUnderline(a.underline);
    format.setFontStrikeOut(a.strikethrough);
    if (a.attachment) {
        format.setObjectType(ConversationMathTextObject::kObjectType);
        format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        format.setProperty(ConversationMathTextObject::kAttachmentProperty, QVariant::fromValue(*a.attachment));
    }
    if (a.mathSource)
        format.setProperty(ConversationMathTextObject::kMathSourceProperty, *a.mathSource);
    if (a.toolTip)
        format.setToolTip(*a.toolTip);
    return format;
}

QTextBlockFormat AttributedText::blockFormat(const ParagraphStyle& p)
{
    QTextBlockFormat format;
    if (p.lineSpacing > 0)
        format.setLineHeight(p.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    format.setTopMargin(p.paragraphSpacingBefore);
    format.setBottomMargin(p.paragraphSpacing);
    format.setLeftMargin(p.headIndent);
    // Qt measures the first line from the left margin: a first-line indent of 0 with a head indent
    // of 18 gives -18, which lets a list marker hang.
    format.setTextIndent(p.firstLineHeadIndent - p.headIndent);
    if (p.alignment)
        format.setAlignment(*p.alignment);
    return format;
}

std::unique_ptr<QTextDocument> AttributedText::toDocument() const
{
    auto document = std::make_unique<QTextDocument>();
    document->setDocumentMargin(0);
    TextDocumentWriter writer(document.get());
    writer.write(*this);
    return document;
}

AttributedText AttributedText::mid(qsizetype position, qsizetype length) const
{
    const qsizetype stop = length < 0 ? m_length : std::min(m_length, position + length);
    AttributedText part;
    qsizetype start = 0;
    for (const TextRun& run : m_runs) {
        const qsizetype end = start + run.text.size();
        if (start >= stop)
            break;
        if (end > position) {
            // With the runs "abc" and "def", mid(2, 3) stops at 5 and takes one character from
            // offset 2 of the first run, then two from the start of the second: "cde".
            const qsizetype from = std::max(position, start) - start;
            part.append(run.text.mid(from, std::min(end, stop) - start - from), run.attributes);
        }
        start = end;
    }
    return part;
}

qsizetype AttributedText::lastLineFeedEnd() const
{
    // `end` is where the current run ends in the whole text. For "a\nb" and "cd" it goes from 5 to
    // 3, and the feed at 1 gives 3 - 3 + 1 + 1 = 2.
    qsizetype end = m_length;
    for (auto it = m_runs.crbegin(); it != m_runs.crend(); ++it) {
        const qsizetype feed = it->text.lastIndexOf(u'\n');
        if (feed >= 0)
            return end - it->text.size() + feed + 1;
        end -= it->text.size();
    }
    return 0;
}
