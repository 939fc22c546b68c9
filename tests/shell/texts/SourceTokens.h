#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The tokens of one C++ source file, enough to follow where a string literal goes: comments
// and preprocessor lines are dropped, adjacent string literals are joined into one text token
// (escapes decoded, prefixes and literal suffixes such as `_qs` dropped), and every bracket
// knows its partner.
class SourceTokens {
public:
    enum class Kind { identifier, text, number, punctuation };
    struct Token {
        Kind kind;
        QString value;
        int line;
    };

    explicit SourceTokens(const QByteArray& source);

    const QList<Token>& tokens() const { return m_tokens; }
    int size() const { return int(m_tokens.size()); }
    const Token& at(int index) const { return m_tokens.at(index); }
    // Whether token `index` exists and is `value` (an identifier or punctuation).
    bool is(int index, const char* value) const;
    bool isIdentifier(int index) const;
    // The index of the bracket that closes or opens the bracket at `index`, or -1.
    int partner(int index) const { return m_partner.at(index); }

private:
    QList<Token> m_tokens;
    QList<int> m_partner;
};
