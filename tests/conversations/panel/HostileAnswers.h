#pragma once

#include <QString>

// Answers that cost a naive renderer dearly, for the transcript's tests and the stall bench.
namespace HostileAnswers {

// One word of `size` characters, with nowhere to break a line.
inline QString longWord(qsizetype size)
{
    QString word;
    word.reserve(size + 10);
    while (word.size() < size)
        word += QStringLiteral("abcdefghij");
    return word;
}

// A line of text, then a three-column table of about `size` characters (60 a row).
inline QString longTable(qsizetype size)
{
    QString text = QStringLiteral("Here are the readings:\n\n| Item | Reading | Note |\n|---|--:|:-:|\n");
    for (int row = 0; text.size() < size; ++row)
        text += QStringLiteral("| item %1 | %2 | checked and found to be in good order |\n")
                    .arg(row)
                    .arg(row * 37 % 10'000);
    return text + QStringLiteral("\nThat is all.");
}

// `count` display formulas, each `\binom` nested `depth` deep, with text between them.
inline QString formulaAnswer(int depth, int count)
{
    QString text = QStringLiteral("The counts are\n\n");
    for (int i = 0; i < count; ++i) {
        QString latex = QStringLiteral("n_{%1}").arg(i);
        for (int level = 0; level < depth; ++level)
            latex = QStringLiteral("\\binom{%1}{k}").arg(latex);
        text += QStringLiteral("$$%1$$\n\nand then, for case %2, ").arg(latex).arg(i);
    }
    return text + QStringLiteral("nothing more.");
}

}  // namespace HostileAnswers
