#include "answer-rendering/ConversationAnswerText.h"

#include <algorithm>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include "answer-rendering/ConversationMarkdownRenderer.h"
#include "answer-rendering/ConversationMathTextObject.h"
#include "answer-rendering/ConversationMathTokenizer.h"
#include "answer-rendering/MathImageRenderer.h"

namespace ConversationAnswerText {

namespace {

constexpr char16_t kObjectReplacement = 0xFFFC;

struct Match {
    qsizetype start = 0;
    qsizetype length = 0;
    ConversationMathTokenizer::Formula formula;
    bool eligible = false;
};

// The formula's image with `attributes`, or its source where there can be no image.
void appendFormula(AttributedText& result, const Match& match, const TextAttributes& attributes)
{
    std::optional<ConversationMathAttachment> attachment;
    if (match.formula.complete && !attributes.monospace && match.eligible)
        attachment = MathImageRenderer::renderMathImage(
            match.formula.latex, match.formula.source, match.formula.display);
    if (!attachment) {
        result.append(match.formula.source, attributes);
        return;
    }
    TextAttributes image = attributes;
    image.attachment = std::move(attachment);
    image.mathSource = match.formula.source;
    image.toolTip = match.formula.source;
    if (match.formula.display) {
        image.paragraph.paragraphSpacingBefore = kDisplaySpacingBeforePoints;
        image.paragraph.paragraphSpacing = kDisplaySpacingAfterPoints;
    }
    result.append(QString(QChar(kObjectReplacement)), image);
}

// Replaces each object replacement character of `text` inside [start, end) by `source`,
// from the last to the first.
void restoreSources(QString& text, qsizetype start, qsizetype end, const QString& source)
{
    for (qsizetype i = end - 1; i >= start; --i) {
        if (text.at(i) == QChar(kObjectReplacement))
            text.replace(i, 1, source);
    }
}

}  // namespace

TextAttributes plainAnswerAttributes()
{
    return ConversationMarkdownRenderer::baseAttributes();
}

AttributedText makeAnswerText(const QString& answer)
{
    if (answer.size() > kMaximumMarkdownLength) {
        AttributedText plain;
        plain.append(answer, plainAnswerAttributes());
        return plain;
    }
    const ConversationMathTokenizer::Result tokenized = ConversationMathTokenizer::tokenize(answer);
    return withFormulaImages(ConversationMarkdownRenderer::attributedMarkdown(tokenized.text), tokenized);
}

AttributedText withFormulaImages(const AttributedText& rendered, const ConversationMathTokenizer::Result& tokenized,
    int precedingMatches, int* matchCount)
{
    if (matchCount)
        *matchCount = 0;
    if (tokenized.formulas.isEmpty() || rendered.isEmpty())
        return rendered;

    // The tokens: the prefix, digits and "END", found from left to right without overlapping.
    // Searched for directly: this runs on every update of a streamed answer, where compiling
    // a pattern each time would cost more than the search.
    const QString string = rendered.string();
    const QString& prefix = tokenized.tokenPrefix;
    std::vector<Match> matches;
    for (qsizetype start = prefix.isEmpty() ? -1 : string.indexOf(prefix); start >= 0;) {
        qsizetype digitsEnd = start + prefix.size();
        while (digitsEnd < string.size() && string.at(digitsEnd) >= u'0' && string.at(digitsEnd) <= u'9')
            ++digitsEnd;
        if (digitsEnd == start + prefix.size() || QStringView(string).mid(digitsEnd, 3) != u"END") {
            start = string.indexOf(prefix, start + 1);
            continue;
        }
        const qsizetype end = digitsEnd + 3;
        const auto formula = tokenized.formulas.constFind(string.mid(start, end - start));
        if (formula != tokenized.formulas.constEnd())
            matches.push_back(Match {start, end - start, *formula, false});
        start = string.indexOf(prefix, end);
    }
    if (matchCount)
        *matchCount = static_cast<int>(matches.size());
    if (matches.empty())
        return rendered;
    for (size_t i = 0; i < matches.size() && precedingMatches + static_cast<int>(i) < kMaximumImages; ++i)
        matches[i].eligible = true;

    // The matches do not overlap, so the text is rebuilt front to back in one walk over its
    // runs; the result is the same as replacing them from the last to the first. A match takes
    // the attributes of the run it starts in.
    AttributedText result;
    size_t next = 0;
    qsizetype runStart = 0;
    // Everything before this position is in the result already.
    qsizetype consumed = 0;
    for (const TextRun& run : rendered.runs()) {
        const qsizetype runEnd = runStart + run.text.size();
        for (; next < matches.size() && matches[next].start < runEnd; ++next) {
            const Match& match = matches[next];
            if (match.start > consumed)
                result.append(run.text.mid(consumed - runStart, match.start - consumed), run.attributes);
            appendFormula(result, match, run.attributes);
            consumed = match.start + match.length;
        }
        if (consumed < runEnd) {
            result.append(run.text.mid(std::max(consumed, runStart) - runStart), run.attributes);
            consumed = runEnd;
        }
        runStart = runEnd;
    }
    return result;
}

QString plainTextWithMathSources(const AttributedText& text)
{
    QString plain = text.string();
    qsizetype end = plain.size();
    const QList<TextRun>& runs = text.runs();
    for (auto it = runs.crbegin(); it != runs.crend(); ++it) {
        const qsizetype start = end - it->text.size();
        if (it->attributes.mathSource)
            restoreSources(plain, start, end, *it->attributes.mathSource);
        end = start;
    }
    return plain;
}

QString plainTextWithMathSources(const QTextDocumentFragment& fragment)
{
    QTextDocument document;
    QTextCursor(&document).insertFragment(fragment);
    // Plain text and document positions correspond one to one (paragraph ends become line
    // feeds), so each formula run's range holds in both.
    QString plain = document.toPlainText();
    struct Run {
        qsizetype start;
        qsizetype end;
        QString source;
    };
    QList<Run> runs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment piece = it.fragment();
            const QVariant source = piece.charFormat().property(ConversationMathTextObject::kMathSourceProperty);
            if (piece.isValid() && source.typeId() == QMetaType::QString)
                runs.append(Run {piece.position(), piece.position() + piece.length(), source.toString()});
        }
    }
    for (auto it = runs.crbegin(); it != runs.crend(); ++it)
        restoreSources(plain, std::min(it->start, plain.size()), std::min(it->end, plain.size()), it->source);
    return plain;
}

bool hasMathSource(const QTextDocumentFragment& fragment)
{
    QTextDocument document;
    QTextCursor(&document).insertFragment(fragment);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().hasProperty(ConversationMathTextObject::kMathSourceProperty))
                return true;
        }
    }
    return false;
}

QString copyText(const QList<QTextDocumentFragment>& fragments)
{
    QStringList texts;
    for (const QTextDocumentFragment& fragment : fragments)
        texts.append(plainTextWithMathSources(fragment));
    return texts.join(u'\n');
}

}  // namespace ConversationAnswerText
