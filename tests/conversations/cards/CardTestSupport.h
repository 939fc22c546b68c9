/*
 * Builds the input that the card tests share: numbered Markdown paragraphs with blank lines
 * between them, and the conversion of Markdown into answer text. Numbering can start anywhere, so
 * paragraphs(3, 41) gives 41 to 43 and carries on a text of 40.
 */
#pragma once

#include <QString>
#include <QStringList>

#include "answer-rendering/AttributedText.h"
#include "answer-rendering/ConversationAnswerText.h"

namespace CardTestSupport {

// `count` numbered paragraphs, each long enough to wrap at ordinary card widths.
inline QString paragraphs(int count, int firstNumber = 1)
{
    QStringList list;
    for (int i = firstNumber; i < firstNumber + count; ++i)
        list.append(QStringLiteral("Paragraph %1: the reading position keeps the reader's place while the text "
                                   "re-wraps, grows and is resized, line after line after line.")
                        .arg(i));
    return list.join(QStringLiteral("\n\n"));
}

inline AttributedText answerText(const QString& markdown)
{
    return ConversationAnswerText::makeAnswerText(markdown);
}

}  // namespace CardTestSupport
