/*
 * Splits C++ source bytes into tokens in one forward scan, then pairs the brackets in a second
 * pass over the finished list. On each turn of the scan, the byte at the current position picks
 * the branch that consumes the next item, so the order of the branches matters. Contents of
 * ordinary string literals are gathered as bytes, with escapes decoded on the way, and converted
 * from UTF-8 once the literal ends. The query methods answer by index from the two parallel lists
 * the constructor fills.
 */
#include "SourceTokens.h"

#include <cstring>
#include <utility>

namespace {

bool isIdentifierStart(char c)
{
    // ASCII letters and underscore only: a non-ASCII byte outside literals and comments ends up as
    // a one-byte punctuation token.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isIdentifierPart(char c)
{
    return isIdentifierStart(c) || (c >= '0' && c <= '9');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // The scanning loops use -1 as their stop signal, so it must stay distinct from the digit
    // values 0 to 15.
    return -1;
}

void appendCodePoint(QByteArray& bytes, char32_t codePoint)
{
    bytes.append(QString::fromUcs4(&codePoint, 1).toUtf8());
}

// Decodes one escape sequence starting after the backslash at `at`; returns the index after it.
qsizetype decodeEscape(const QByteArray& source, qsizetype at, QByteArray& bytes)
{
    const char c = source.at(at);
    static constexpr std::pair<char, char> kSimple[] = {
        {'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'v', '\v'}};
    for (const auto& [letter, value] : kSimple) {
        if (c == letter) {
            bytes.append(value);
            return at + 1;
        }
    }
    switch (c) {
    // Takes as many hex digits as follow and yields one byte, so \x41 gives 4 * 16 + 1 = 65, the
    // letter A. A character written as several \x escapes becomes whole when the caller converts
    // the collected bytes from UTF-8.
    case 'x': {
        int value = 0;
        qsizetype i = at + 1;
        while (i < source.size() && hexValue(source.at(i)) >= 0)
            value = value * 16 + hexValue(source.at(i++));
        bytes.append(char(value));
        return i;
    }
    case 'u':
    case 'U': {
        const int digits = c == 'u' ? 4 : 8;
        char32_t value = 0;
        qsizetype i = at + 1;
        for (int n = 0; n < digits && i < source.size() && hexValue(source.at(i)) >= 0; ++n)
            value = value * 16 + char32_t(hexValue(source.at(i++)));
        appendCodePoint(bytes, value);
        return i;
    }
    default:
        // Octal escapes stop after three digits: \1012 gives 64 + 1 = 65, the letter A, followed
        // by a plain 2. This branch also covers \0.
        if (c >= '0' && c <= '7') {
            int value = 0;
            qsizetype i = at;
            for (int n = 0; n < 3 && i < source.size() && source.at(i) >= '0' && source.at(i) <= '7'; ++n)
                value = value * 8 + (source.at(i++) - '0');
            bytes.append(char(value));
            return i;
        }
        bytes.append(c);  // \" \' \\ \?
        return at + 1;
    }
}

// The first match wins, so a longer operator must stand before its own prefix: with << ahead of
// <<=, the latter would split in two.
const char* const kLongPunctuation[] = {"...", "<<=", ">>=", "::", "->", "==", "!=", "<=", ">=", "&&", "||",
    "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<", ">>", "++", "--"};

}  // namespace

SourceTokens::SourceTokens(const QByteArray& source)
{
    const qsizetype size = source.size();
    qsizetype i = 0;
    int line = 1;
    bool lineStart = true;
    // Joins a text token to a directly preceding one, as the compiler does with adjacent literals.
    // Comments and line breaks produce no token, so literals separated by them join too. The
    // joined token keeps the line of its first part.
    auto push = [this](Kind kind, QString value, int at) {
        if (kind == Kind::text && !m_tokens.isEmpty() && m_tokens.last().kind == Kind::text) {
            m_tokens.last().value += value;
            return;
        }
        m_tokens.append(Token {kind, std::move(value), at});
    };
    while (i < size) {
        const char c = source.at(i);
        if (c == '\n') {
            ++line;
            lineStart = true;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        if (c == '#' && lineStart) {
            while (i < size && source.at(i) != '\n') {
                // A backslash before the line break continues the directive, so both bytes are
                // skipped and the line still counted. The final line break is left for the branch
                // above, which counts it and sets lineStart again.
                if (source.at(i) == '\\' && i + 1 < size && source.at(i + 1) == '\n') {
                    ++line;
                    ++i;
                }
                ++i;
            }
            continue;
        }
        lineStart = false;
        if (c == '/' && i + 1 < size && source.at(i + 1) == '/') {
            while (i < size && source.at(i) != '\n')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < size && source.at(i + 1) == '*') {
            i += 2;
            while (i + 1 < size && !(source.at(i) == '*' && source.at(i + 1) == '/')) {
                if (source.at(i) == '\n')
                    ++line;
                ++i;
            }
            i += 2;
            continue;
        }
        if (isIdentifierStart(c)) {
            qsizetype end = i;
            while (end < size && isIdentifierPart(source.at(end)))
                ++end;
            const QByteArray word = source.mid(i, end - i);
            const bool prefix = word == "u8" || word == "u" || word == "U" || word == "L";
            const bool rawPrefix = word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR";
            // These words are prefixes only when a quote follows immediately; otherwise a variable
            // called u or L stays an identifier.
            if (end < size && source.at(end) == '"' && (prefix || rawPrefix)) {
                i = end;
                if (rawPrefix) {
                    const qsizetype open = source.indexOf('(', i);
                    // Rebuilds the closing sequence from the opening one: R"x( ends at )x", so a
                    // plain )" inside the body does not end it.
                    const QByteArray delimiter = ")" + source.mid(i + 1, open - i - 1) + "\"";
                    const qsizetype close = source.indexOf(delimiter, open);
                    const QByteArray body = source.mid(open + 1, close - open - 1);
                    push(Kind::text, QString::fromUtf8(body), line);
                    // Counted after the push, so the token carries the line on which the literal
                    // begins.
                    line += int(body.count('\n'));
                    i = close + delimiter.size();
                    while (i < size && isIdentifierPart(source.at(i)))
                        ++i;
                    continue;
                }
                // An ordinary literal with a prefix: fall through to the literal below.
            } else {
                push(Kind::identifier, QString::fromLatin1(word), line);
                i = end;
                continue;
            }
        }
        // Reads the source again instead of using c, which still holds the prefix letter when the
        // branch above has moved i on to the quote.
        if (source.at(i) == '"') {
            QByteArray bytes;
            ++i;
            while (i < size && source.at(i) != '"') {
                if (source.at(i) == '\\')
                    i = decodeEscape(source, i + 1, bytes);
                else
                    bytes.append(source.at(i++));
            }
            ++i;
            while (i < size && isIdentifierPart(source.at(i)))
                ++i;
            push(Kind::text, QString::fromUtf8(bytes), line);
            continue;
        }
        if (c == '\'') {
            ++i;
            // A backslash skips two bytes, so the escaped quote in '\'' does not end the literal.
            while (i < size && source.at(i) != '\'')
                i += source.at(i) == '\\' ? 2 : 1;
            ++i;
            // Character literals all get the same value and the number kind, which keeps them from
            // joining neighbouring text or matching a bracket.
            push(Kind::number, QStringLiteral("'c'"), line);
            continue;
        }
        if ((c >= '0' && c <= '9')
            || (c == '.' && i + 1 < size && source.at(i + 1) >= '0' && source.at(i + 1) <= '9')) {
            qsizetype end = i;
            while (end < size) {
                const char d = source.at(end);
                // A sign belongs to the number just after an exponent letter: 1e-5 is one token,
                // while 1-5 is three.
                const bool sign = (d == '+' || d == '-') && end > i
                    && (source.at(end - 1) == 'e' || source.at(end - 1) == 'E' || source.at(end - 1) == 'p'
                        || source.at(end - 1) == 'P');
                // Digit separators are consumed here; otherwise the quote in 1'000 would open a
                // character literal and swallow the code after it.
                if (!(isIdentifierPart(d) || d == '.' || d == '\'' || sign))
                    break;
                ++end;
            }
            push(Kind::number, QString::fromLatin1(source.mid(i, end - i)), line);
            i = end;
            continue;
        }
        qsizetype length = 1;
        for (const char* punctuation : kLongPunctuation) {
            const qsizetype n = qsizetype(std::strlen(punctuation));
            if (source.mid(i, n) == punctuation) {
                length = n;
                break;
            }
        }
        push(Kind::punctuation, QString::fromLatin1(source.mid(i, length)), line);
        i += length;
    }

    // Brackets left without a partner keep -1. For f(a[0]) the tokens are numbered 0 to 6: the
    // stack holds 1 and 3, token 5 pairs with 3, then token 6 with 1.
    m_partner.fill(-1, m_tokens.size());
    QList<int> open;
    for (int index = 0; index < int(m_tokens.size()); ++index) {
        const Token& token = m_tokens.at(index);
        if (token.kind != Kind::punctuation)
            continue;
        if (token.value == u"(" || token.value == u"[" || token.value == u"{") {
            open.append(index);
        } else if ((token.value == u")" || token.value == u"]" || token.value == u"}") && !open.isEmpty()) {
            const int opening = open.takeLast();
            m_partner[opening] = index;
            m_partner[index] = opening;
        }
    }
}

bool SourceTokens::is(int index, const char* value) const
{
    // Text tokens are excluded so that a string literal containing just a brace is not mistaken
    // for a bracket. An index outside the list gives false, which lets callers look ahead or
    // behind without a bounds check.
    return index >= 0 && index < size() && m_tokens.at(index).kind != Kind::text
        && m_tokens.at(index).value == QLatin1String(value);
}

bool SourceTokens::isIdentifier(int index) const
{
    return index >= 0 && index < size() && m_tokens.at(index).kind == Kind::identifier;
}
