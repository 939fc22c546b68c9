#pragma once

#include <QHash>
#include <QString>

// Finds the LaTeX formulas of an AI answer and replaces each by a placeholder token of letters
// and digits, so the Markdown parser never sees their delimiters, underscores or backslashes.
// Web addresses, code spans, fenced code, escaped dollars and dollar amounts are left alone;
// an unclosed display formula (an answer still streaming) becomes an incomplete token.
namespace ConversationMathTokenizer {

struct Formula {
    // The formula as it stood, delimiters included (for an incomplete one: up to where the
    // scan stopped).
    QString source;
    // The text between the delimiters, untrimmed.
    QString latex;
    bool display = false;
    bool complete = false;

    friend bool operator==(const Formula&, const Formula&) = default;
};

struct Result {
    QString text;
    QString tokenPrefix;
    QHash<QString, Formula> formulas;
};

Result tokenize(const QString& answer);
// The token of formula number `index` for `prefix`.
QString token(const QString& prefix, int index);

}  // namespace ConversationMathTokenizer
