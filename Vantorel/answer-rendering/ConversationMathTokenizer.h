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

// Tokenizes with a fresh random prefix.
Result tokenize(const QString& answer);
// Tokenizes with `tokenPrefix` (from makeTokenPrefix()): a streamed answer keeps one prefix
// for its whole life, so the tokens of its finished part stay the same from one update to
// the next. The caller makes sure the answer does not contain the prefix.
Result tokenize(const QString& answer, const QString& tokenPrefix);

// Where the scan of an answer that grows at its end can start again: at a line start before
// which nothing the scan decided depended on what follows. Kept between the updates of one
// streamed answer.
struct Resumption {
    QString scanned;  // the answer up to the line start
    Result result;  // the tokenized text and formulas up to there
    char16_t fenceChar = 0;
    qsizetype fenceLength = 0;
    qsizetype budgetUsed = 0;
};
// The same result as tokenize(answer, tokenPrefix), scanning only from `resumption` on when
// the answer still starts with what it holds; `resumption` is moved on for the next call.
Result tokenize(const QString& answer, const QString& tokenPrefix, Resumption& resumption);
// "VANTORELMATH", the 32 hexadecimal digits of a new random UUID, "TOKEN".
QString makeTokenPrefix();
// The token of formula number `index` for `prefix`.
QString token(const QString& prefix, int index);

}  // namespace ConversationMathTokenizer
