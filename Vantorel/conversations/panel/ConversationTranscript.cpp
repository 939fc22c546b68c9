#include "conversations/panel/ConversationTranscript.h"

#include <QTextCursor>
#include <QTextDocument>

#include "answer-rendering/ConversationAnswerText.h"
#include "answer-rendering/ConversationMarkdownRenderer.h"

namespace {

QColor whiteLevel(double level)
{
    return QColor::fromRgbF(float(level), float(level), float(level), 1);
}

// Whether run `i` of `runs` ends a text table the writer writes as one of its own: the last
// cell of the last row of a chunk (TextDocumentWriter::kTableRowsPerChunk rows), with the
// next chunk, or what follows the table, already begun. The writer may be cut back there.
bool endsTableChunk(const QList<TextRun>& runs, qsizetype i)
{
    const ParagraphStyle& style = runs.at(i).attributes.paragraph;
    if (!style.table || !runs.at(i).text.endsWith(u'\n') || i + 1 >= runs.size())
        return false;
    const ParagraphStyle& next = runs.at(i + 1).attributes.paragraph;
    const int chunk = TextDocumentWriter::kTableRowsPerChunk;
    return next.table == style.table && next.row / chunk != style.row / chunk;
}

// Where the common start of `a` and `b` ends, pulled back to a paragraph end outside any
// table, or to the end of a table chunk both hold whole: the writer may be cut back there and
// carry on.
qsizetype stableBoundary(const AttributedText& a, const AttributedText& b)
{
    const QList<TextRun>& left = a.runs();
    const QList<TextRun>& right = b.runs();
    qsizetype position = 0;
    qsizetype boundary = 0;
    for (qsizetype i = 0; i < left.size() && i < right.size(); ++i) {
        const TextRun& x = left.at(i);
        const TextRun& y = right.at(i);
        if (!(x.attributes == y.attributes))
            break;
        const qsizetype common = [&] {
            const qsizetype n = std::min(x.text.size(), y.text.size());
            qsizetype k = 0;
            while (k < n && x.text.at(k) == y.text.at(k))
                ++k;
            return k;
        }();
        if (!x.attributes.paragraph.table) {
            const qsizetype lineFeed = x.text.lastIndexOf(u'\n', common - 1);
            if (common > 0 && lineFeed >= 0)
                boundary = position + lineFeed + 1;
        } else if (common == x.text.size() && common == y.text.size() && endsTableChunk(left, i)
            && endsTableChunk(right, i)) {
            boundary = position + common;
        }
        if (common < x.text.size() || common < y.text.size())
            break;
        position += common;
    }
    return boundary;
}

// Where the last paragraph of `text` outside any table, or the last table chunk followed by
// another, starts: what comes before it may be taken as fixed. The same as
// stableBoundary(text, text), found from the end.
qsizetype lastParagraphBoundary(const AttributedText& text)
{
    qsizetype end = text.length();
    const QList<TextRun>& runs = text.runs();
    for (qsizetype i = runs.size() - 1; i >= 0; --i) {
        const TextRun& run = runs.at(i);
        const qsizetype start = end - run.text.size();
        if (!run.attributes.paragraph.table) {
            const qsizetype lineFeed = run.text.lastIndexOf(u'\n');
            if (lineFeed >= 0)
                return start + lineFeed + 1;
        } else if (endsTableChunk(runs, i)) {
            return end;
        }
        end = start;
    }
    return 0;
}

}  // namespace

ConversationTranscript::ConversationTranscript()
{
    resetDocument();
}

ConversationTranscript::~ConversationTranscript() = default;

void ConversationTranscript::resetDocument()
{
    m_writer = TextDocumentWriter::startAfresh(m_document);
    m_prefix.reset();
    m_openID.reset();
    forgetOpenEnd();
}

AttributedText ConversationTranscript::renderQuestion(const QString& text)
{
    TextAttributes attributes = ConversationMarkdownRenderer::baseAttributes();
    attributes.pointSize = 13;
    attributes.foreground = whiteLevel(0.69);
    attributes.paragraph = ParagraphStyle();
    attributes.paragraph.lineSpacing = 3;
    attributes.paragraph.headIndent = 12;
    attributes.paragraph.firstLineHeadIndent = 12;
    AttributedText result;
    result.append(text, attributes);
    return result;
}

AttributedText ConversationTranscript::gap()
{
    TextAttributes attributes = ConversationMarkdownRenderer::baseAttributes();
    attributes.pointSize = kGapPointSize;
    attributes.paragraph = ParagraphStyle();
    AttributedText result;
    result.append(QStringLiteral("\n\n"), attributes);
    return result;
}

AttributedText ConversationTranscript::transcriptText(const QList<ConversationMessage>& messages)
{
    AttributedText result;
    for (const ConversationMessage& message : messages) {
        if (message.text.isEmpty())
            continue;
        if (!result.isEmpty())
            result.append(gap());
        if (message.role == ConversationMessageRole::assistant) {
            result.append(ConversationAnswerText::makeAnswerText(message.text));
        } else {
            result.append(renderQuestion(message.text));
        }
    }
    return result;
}

void ConversationTranscript::showSingleText(const QString& text)
{
    resetDocument();
    QTextCursor batch(m_document.get());
    batch.beginEditBlock();
    m_writer->write(ConversationAnswerText::makeAnswerText(text));
    batch.endEditBlock();
}

bool ConversationTranscript::update(const QList<ConversationMessage>& messages)
{
    QList<ConversationMessage> visible;
    for (const ConversationMessage& message : messages) {
        if (!message.text.isEmpty())
            visible.append(message);
    }
    if (visible.isEmpty())
        return false;
    const bool hasOpenEnd = visible.last().role == ConversationMessageRole::assistant;
    const QList<ConversationMessage> prefix = hasOpenEnd ? visible.mid(0, visible.size() - 1) : visible;
    QList<PrefixEntry> key;
    for (const ConversationMessage& message : prefix)
        key.append({message.id, message.role, message.text});

    // One edit block: the layout runs once, at its end, and only over what changed.
    QTextCursor batch(m_document.get());
    batch.beginEditBlock();
    if (!m_prefix || *m_prefix != key || m_prefixHasOpenEnd != hasOpenEnd) {
        rebuildPrefix(prefix, hasOpenEnd);
        m_prefix = key;
        m_prefixHasOpenEnd = hasOpenEnd;
    }
    if (hasOpenEnd)
        writeOpenEnd(visible.last());
    batch.endEditBlock();
    return true;
}

void ConversationTranscript::rebuildPrefix(const QList<ConversationMessage>& prefix, bool withOpenEnd)
{
    resetDocument();
    AttributedText text = transcriptText(prefix);
    if (withOpenEnd && !text.isEmpty())
        text.append(gap());
    if (!text.isEmpty())
        m_writer->write(text);
    m_prefixMark = m_writer->mark();
    forgetOpenEnd();
    m_openID.reset();
    m_openStream.reset();
}

bool ConversationTranscript::appendToOpenEnd(const AttributedText& written, const AttributedText& rendered)
{
    const QList<TextRun>& before = written.runs();
    const QList<TextRun>& after = rendered.runs();
    if (before.isEmpty() || after.size() < before.size())
        return false;
    const qsizetype last = before.size() - 1;
    for (qsizetype i = 0; i < last; ++i) {
        if (!(before.at(i) == after.at(i)))
            return false;
    }
    const TextRun& old = before.at(last);
    const TextRun& now = after.at(last);
    // Every rendering makes its own tables, and the writer would start a new one: text after
    // a table cell is never added in place.
    if (!(old.attributes == now.attributes) || !now.text.startsWith(old.text)
        || rendered.length() <= written.length() || old.attributes.paragraph.table)
        return false;
    const AttributedText added = rendered.mid(written.length());
    if (old.text.endsWith(u'\n')) {
        // What was written ends a paragraph: the writer carries on from there.
        m_writer->write(added);
    } else {
        // Text and formulas added to the last paragraph: the writer adds them where it
        // stands. A new paragraph is written as one.
        for (const TextRun& run : added.runs()) {
            if (run.text.contains(u'\n') || run.attributes.paragraph.table)
                return false;
        }
        m_writer->append(added);
    }
    m_lastRewritten = added.length();
    return true;
}

void ConversationTranscript::writeOpenEnd(const ConversationMessage& answer)
{
    if (m_openID != answer.id) {
        m_openStream.reset();
        forgetOpenEnd();
        m_openID = answer.id;
    }
    m_openStream.update(answer.text);
    const AttributedText& finished = m_openStream.finishedText();
    // While the stream's generation stays, its finished part only grew: what was written of it
    // is still true and is neither copied nor compared again. Everything below works on the
    // answer text from `base` on. Another generation leaves only what was written from the
    // start to compare with; an answer written from further on is written again whole.
    const bool kept = m_openGeneration == m_openStream.generation();
    if (!kept && m_openBase > 0)
        forgetOpenEnd();
    qsizetype base = kept ? std::min(m_openBase, m_openFixedLength) : 0;
    AttributedText written = finished.mid(base, m_openBase - base);
    written.append(m_openWritten);
    AttributedText rendered = finished.mid(base);
    rendered.append(m_openStream.tailText());
    m_lastExaminedRuns = written.runs().size() + rendered.runs().size();
    const auto remember = [&] {
        m_openGeneration = m_openStream.generation();
        m_openBase = finished.length();
        m_openWritten = rendered.mid(m_openBase - base);
    };

    // The end of a stream (or a change of another field) leaves the text as it was.
    if (rendered == written && (base > 0 || !rendered.isEmpty())) {
        m_lastRewritten = 0;
        remember();
        return;
    }
    if (appendToOpenEnd(written, rendered)) {
        remember();
        return;
    }
    if (stableBoundary(written, rendered) < m_openFixedLength - base) {
        // A paragraph that was taken as fixed came out differently: write the answer again.
        m_openFixedMark = m_prefixMark;
        m_openFixedLength = 0;
        if (base > 0) {
            AttributedText whole = finished.mid(0, base);
            whole.append(rendered);
            rendered = whole;
            base = 0;
        }
    }
    m_writer->truncate(m_openFixedMark);
    const qsizetype from = m_openFixedLength;
    // Every paragraph but the last is taken as fixed until an update shows otherwise.
    const qsizetype fixedEnd = base + lastParagraphBoundary(rendered);
    if (fixedEnd > m_openFixedLength) {
        m_writer->write(rendered.mid(m_openFixedLength - base, fixedEnd - m_openFixedLength));
        m_openFixedMark = m_writer->mark();
        m_openFixedLength = fixedEnd;
    }
    m_writer->write(rendered.mid(m_openFixedLength - base));
    m_lastRewritten = base + rendered.length() - from;
    remember();
}

void ConversationTranscript::forgetOpenEnd()
{
    m_openGeneration.reset();
    m_openBase = 0;
    m_openWritten = AttributedText();
    m_openFixedMark = m_prefixMark;
    m_openFixedLength = 0;
}
