#pragma once

#include <QList>
#include <QString>

#include "answer-rendering/AttributedText.h"
#include "answer-rendering/ConversationMathTokenizer.h"

class QTextDocumentFragment;

// The one way every conversation surface shows an answer: formulas tokenized, the Markdown
// rendered, and each formula token swapped for its image (or, failing that, its source). And
// the way back: plain text with every formula image turned into its source again.
namespace ConversationAnswerText {

// The attribute that carries a rendered formula's source.
inline constexpr const char* kMathSourceAttribute = "VantorelMathSource";
// Longer answers (in UTF-16 units) are shown as plain text.
inline constexpr qsizetype kMaximumMarkdownLength = 128'000;
// Formulas after this many, in text order, show their source.
inline constexpr int kMaximumImages = 128;
inline constexpr double kDisplaySpacingBeforePoints = 6;
inline constexpr double kDisplaySpacingAfterPoints = 8;

AttributedText makeAnswerText(const QString& answer);
// Swaps each formula token of `rendered` (the Markdown rendering of `tokenized.text`, or a
// part of it that `precedingMatches` tokens come before) for the formula's image, or its
// source where there can be none. `matchCount`, when given, receives the tokens found.
AttributedText withFormulaImages(const AttributedText& rendered, const ConversationMathTokenizer::Result& tokenized,
    int precedingMatches = 0, int* matchCount = nullptr);
// The plain answer attributes used above the length limit (the renderer's base attributes).
TextAttributes plainAnswerAttributes();

QString plainTextWithMathSources(const AttributedText& text);
QString plainTextWithMathSources(const QTextDocumentFragment& fragment);
bool hasMathSource(const QTextDocumentFragment& fragment);
// The copy text of a selection: each fragment's plain text with its formulas' sources,
// joined by line feeds.
QString copyText(const QList<QTextDocumentFragment>& fragments);

}  // namespace ConversationAnswerText
