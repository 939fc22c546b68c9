/*
 * Scans an answer from left to right, copying ordinary text to the output and putting a numbered
 * token in place of each formula it records. At each position the loop tries a web address, then
 * the fence rules if a line starts there, then the rule for the character; whichever applies moves
 * the position forward. Searches for closing delimiters draw on one shared budget, which bounds
 * the work on text with many unclosed ones. For a growing answer the scan also keeps a snapshot at
 * the last line start it can rely on, and the next call continues from there.
 */
#include "answer-rendering/ConversationMathTokenizer.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <QUuid>

namespace ConversationMathTokenizer {

namespace {

// Eight budget units per character of input, with short answers counted as 128 long: 20 characters
// get 1024 units, 1000 get 8000.
constexpr qsizetype kBudgetFactor = 8;
constexpr qsizetype kMinimumBudgetLength = 128;

bool isWhite(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

enum class Kind { dollar, doubleDollar, parenthesis, bracket };

// The state of one scan. It refers to the input without copying it, so the string must outlive the
// scanner; run() moves the result out, so a scanner serves for a single run.
class Scanner {
public:
    Scanner(const QString& input, const QString& tokenPrefix, const Resumption* from = nullptr)
        : m_in(input)
        , m_length(input.size())
        , m_budget(std::max(m_length, kMinimumBudgetLength) * kBudgetFactor)
        , m_escaped(size_t(m_length), false)
    {
        if (from) {
            // The resumption stands at a line start: no backslash before it escapes anything.
            m_pos = from->scanned.size();
            m_out = from->result.text;
            m_result.formulas = from->result.formulas;
            m_fenceChar = from->fenceChar;
            m_fenceLength = from->fenceLength;
            // The full budget follows the present length; taking off what the earlier part spent
            // leaves what a scan from the beginning would have at this point.
            m_budget -= from->budgetUsed;
        }
        qsizetype run = 0;
        for (qsizetype i = m_pos; i < m_length; ++i) {
            // A unit is escaped when an odd number of backslashes stands directly before it: in \$
            // the dollar is escaped, in \\$ it is not, because the first backslash escapes the
            // second.
            m_escaped[size_t(i)] = run % 2 == 1;
            run = at(i) == u'\\' ? run + 1 : 0;
        }
        m_result.tokenPrefix = tokenPrefix;
        m_out.reserve(m_length + m_length / 4);
        // The earlier spending is added back so that the amount noted at a line start counts from
        // the beginning of the answer, not from the resumption.
        m_initialBudget = m_budget + (from ? from->budgetUsed : 0);
    }

    // With `resumption`, notes the last line start from which a longer answer may be scanned.
    Result run(Resumption* resumption = nullptr)
    {
        const qsizetype start = m_pos;
        while (m_pos < m_length) {
            // Only lengths and counts are kept here; note() cuts the text once, at the end. The
            // test m_pos > start also keeps at(m_pos - 1) from reading before the first character.
            if (resumption && m_pos > start && m_resumable && at(m_pos - 1) == u'\n')
                m_lastLineStart = LineStart {m_pos, m_out.size(), m_result.formulas.size(), m_fenceChar, m_fenceLength,
                    m_initialBudget - m_budget};
            // With the budget spent, the whole remainder becomes one incomplete formula, its
            // source and latex both the raw text, and the scan ends.
            if (m_budget < 1) {
                m_resumable = false;
                const QString rest = m_in.mid(m_pos);
                record(rest, rest, false, false);
                m_pos = m_length;
                break;
            }
            if (webAddress())
                continue;
            if (lineStart() && lineRule())
                continue;
            characterRule();
        }
        m_result.text = m_out;
        // note() reads m_result, so it must run before the result is moved out.
        if (resumption && m_lastLineStart)
            note(*resumption, *m_lastLineStart);
        return std::move(m_result);
    }

private:
    struct LineStart {
        qsizetype position;
        qsizetype outputLength;
        qsizetype formulas;
        char16_t fenceChar;
        qsizetype fenceLength;
        qsizetype budgetUsed;
    };

    void note(Resumption& resumption, const LineStart& line) const
    {
        resumption.scanned = m_in.left(line.position);
        resumption.result.text = m_out.left(line.outputLength);
        resumption.result.tokenPrefix = m_result.tokenPrefix;
        resumption.result.formulas = m_result.formulas;
        // Tokens are numbered in the order of recording, so those from line.formulas on belong to
        // text after the line start. With 5 formulas now and 3 at the line start, tokens 3 and 4
        // go, and the resumed scan numbers from 3 again.
        for (qsizetype i = line.formulas; i < m_result.formulas.size(); ++i)
            resumption.result.formulas.remove(token(m_result.tokenPrefix, int(i)));
        resumption.fenceChar = line.fenceChar;
        resumption.fenceLength = line.fenceLength;
        resumption.budgetUsed = line.budgetUsed;
    }

    char16_t at(qsizetype i) const { return m_in.at(i).unicode(); }
    bool escaped(qsizetype i) const { return m_escaped[size_t(i)]; }
    bool lineStart() const { return m_pos == 0 || at(m_pos - 1) == u'\n'; }

    void copy(qsizetype from, qsizetype to) { m_out.append(QStringView(m_in).mid(from, to - from)); }

    void record(const QString& source, const QString& latex, bool display, bool complete)
    {
        // The number of formulas so far is the next index, so the table must hold exactly those
        // already recorded or a token would be reused.
        const QString name = token(m_result.tokenPrefix, int(m_result.formulas.size()));
        m_result.formulas.insert(name, Formula {source, latex, display, complete});
        m_out.append(name);
    }

    // Copies an address that starts here unchanged, so a dollar or backslash inside it cannot open
    // a formula. Returns false, with nothing consumed, when there is none.
    bool webAddress()
    {
        const char16_t c = at(m_pos);
        if (c != u'h' && c != u'H')
            return false;
        const QString head = m_in.mid(m_pos, 8).toLower();
        if (!head.startsWith(QLatin1String("https://")) && !head.startsWith(QLatin1String("http://")))
            return false;
        qsizetype end = m_pos;
        int depth = 0;
        while (end < m_length) {
            const char16_t u = at(end);
            if (isWhite(u) || u == u'"' || u == u'<' || u == u'>' || u == u']' || u == u'`')
                break;
            if (u == u'(')
                ++depth;
            else if (u == u')') {
                if (depth == 0)
                    break;
                --depth;
            }
            ++end;
        }
        copy(m_pos, end);
        m_pos = end;
        return true;
    }

    // At a line start: fences. Returns true when the line was consumed.
    bool lineRule()
    {
        qsizetype lineEnd = m_in.indexOf(u'\n', m_pos);
        const qsizetype next = lineEnd < 0 ? m_length : lineEnd + 1;
        if (lineEnd < 0)
            lineEnd = m_length;
        qsizetype indent = 0;
        while (indent < 4 && m_pos + indent < lineEnd && at(m_pos + indent) == u' ')
            ++indent;
        const bool blank = m_pos + indent == lineEnd
            && std::all_of(m_in.begin() + m_pos, m_in.begin() + lineEnd, [](QChar ch) { return ch == u' '; });
        if (!m_fenceChar) {
            // A blank line has to leave here: start would equal lineEnd, which may be the end of
            // the input, and at(start) would read past it.
            if (indent > 3 || blank)
                return false;
            const qsizetype start = m_pos + indent;
            const char16_t c = at(start);
            if (c != u'`' && c != u'~')
                return false;
            qsizetype run = 0;
            while (start + run < lineEnd && at(start + run) == c)
                ++run;
            if (run < 3)
                return false;
            m_fenceChar = c;
            m_fenceLength = run;
            copy(m_pos, next);
            m_pos = next;
            return true;
        }
        // Inside a fence every line is copied; some lines also close it.
        if (indent <= 3) {
            const qsizetype start = m_pos + indent;
            qsizetype run = 0;
            while (start + run < lineEnd && at(start + run) == m_fenceChar)
                ++run;
            bool restWhite = true;
            for (qsizetype i = start + run; i < lineEnd; ++i)
                restWhite = restWhite && isWhite(at(i));
            // The closing run must be at least as long as the opening one, with only white space
            // after it: three backticks do not close a fence opened with four.
            if (run >= m_fenceLength && restWhite)
                m_fenceChar = 0;
        }
        copy(m_pos, next);
        m_pos = next;
        return true;
    }

    // Handles the character that the address and line rules declined. Every branch consumes at
    // least one unit, which is what lets the loop in run() end.
    void characterRule()
    {
        const char16_t c = at(m_pos);
        if (c == u'$' && !escaped(m_pos)) {
            const bool hasNext = m_pos + 1 < m_length;
            // The pair is tested first; as a single dollar, the second would close an empty
            // formula at once.
            if (hasNext && at(m_pos + 1) == u'$') {
                formula(Kind::doubleDollar, 2);
                return;
            }
            if (!hasNext || isWhite(at(m_pos + 1))) {
                m_out.append(QChar(c));
                ++m_pos;
                return;
            }
            if (isDigit(at(m_pos + 1)) && isCurrency()) {
                m_out.append(QChar(c));
                ++m_pos;
                return;
            }
            formula(Kind::dollar, 1);
            return;
        }
        if (c == u'\\' && !escaped(m_pos) && m_pos + 1 < m_length) {
            if (at(m_pos + 1) == u'(') {
                formula(Kind::parenthesis, 2);
                return;
            }
            if (at(m_pos + 1) == u'[') {
                formula(Kind::bracket, 2);
                return;
            }
        }
        if (c == u'`' && !escaped(m_pos)) {
            codeSpan();
            return;
        }
        // The characters up to the next one a rule may start at are copied at once; a line
        // feed ends the run, as the next line starts with the line rules.
        qsizetype end = m_pos + 1;
        if (c != u'\n') {
            while (end < m_length) {
                const char16_t u = at(end);
                // The letters h and H stop the run because webAddress() is tried only where a run
                // ends.
                if (u == u'$' || u == u'\\' || u == u'`' || u == u'h' || u == u'H')
                    break;
                ++end;
                if (u == u'\n')
                    break;
            }
        }
        copy(m_pos, end);
        m_pos = end;
    }

    // Tells whether the digits after a dollar are an amount: they reach the end of the input, or
    // are followed by a non-ASCII character or by a slash and two letters, as in $5/mo. False is
    // not final: in "$5 and $x$" formula() gives up on the first dollar at the second, which has a
    // space before it.
    bool isCurrency() const
    {
        qsizetype end = m_pos + 1;
        while (end < m_length && (isDigit(at(end)) || at(end) == u'.' || at(end) == u','))
            ++end;
        if (end >= m_length)
            return true;
        const char16_t after = at(end);
        if (after > 127)
            return true;
        if (after == u'/' && end + 2 < m_length) {
            const char16_t a = at(end + 1);
            const char16_t b = at(end + 2);
            return a >= 65 && a <= 122 && b >= 65 && b <= 122;
        }
        return false;
    }

    // Looks for a run of exactly as many backticks as the opening one, across line feeds too. In
    // ``a`b`` the single backtick is stepped over and the last two close the span.
    void codeSpan()
    {
        qsizetype n = 0;
        while (m_pos + n < m_length && at(m_pos + n) == u'`')
            ++n;
        qsizetype i = m_pos + n;
        while (i < m_length && m_budget >= 1) {
            if (at(i) == u'`') {
                qsizetype run = 0;
                while (i + run < m_length && at(i + run) == u'`')
                    ++run;
                --m_budget;
                if (run == n) {
                    copy(m_pos, i + run);
                    m_pos = i + run;
                    return;
                }
                // The whole run is skipped, so the tail of a longer run cannot pass for a shorter
                // closing one.
                i += run;
            } else {
                --m_budget;
                ++i;
            }
        }
        // No closing run before the end (or the budget ran out): more text may close it.
        m_resumable = false;
        // Only the opening run is copied, so the text after it is still searched for formulas.
        copy(m_pos, m_pos + n);
        m_pos += n;
    }

    // Records the formula that opens at m_pos when its closing delimiter is found. Failing that, a
    // single dollar goes back to being plain text, and the other kinds are recorded as incomplete.
    void formula(Kind kind, qsizetype delimiter)
    {
        const bool display = kind == Kind::doubleDollar || kind == Kind::bracket;
        const bool inlineFormula = !display;
        const qsizetype open = m_pos;
        qsizetype i = open + delimiter;
        qsizetype stop = -1;  // where an unterminated scan stopped
        while (true) {
            // m_resumable can stay set here: an inline search that gets this far has met no line
            // feed, and a display formula takes all the rest, so no later line start can be noted.
            if (i >= m_length) {
                stop = m_length;
                break;
            }
            if (m_budget < 1) {
                m_resumable = false;
                stop = i;
                break;
            }
            --m_budget;
            const char16_t u = at(i);
            if (inlineFormula && (u == u'\n' || u == u'`')) {
                stop = i;
                break;
            }
            // An escaped unit cannot begin a closing delimiter: in \\) the second backslash is
            // escaped, so the search goes on.
            if (!escaped(i)) {
                bool closes = false;
                switch (kind) {
                case Kind::parenthesis:
                    closes = u == u'\\' && i + 1 < m_length && at(i + 1) == u')';
                    break;
                case Kind::bracket:
                    closes = u == u'\\' && i + 1 < m_length && at(i + 1) == u']';
                    break;
                case Kind::doubleDollar:
                    closes = u == u'$' && i + 1 < m_length && at(i + 1) == u'$';
                    break;
                case Kind::dollar:
                    if (u == u'$') {
                        const bool whiteBefore = isWhite(at(i - 1));
                        const bool digitAfter = i + 1 < m_length && isDigit(at(i + 1));
                        // A space before the second dollar or a digit after it points to amounts,
                        // as in "$5 or $6", so the first dollar is given up.
                        if (whiteBefore || digitAfter) {
                            abandonDollar(open);
                            return;
                        }
                        closes = true;
                    }
                    break;
                }
                if (closes) {
                    // Both delimiters of a kind have the same length. For \(x^2\) at 0, i is 5,
                    // end is 7 and the latex is the 3 units from 2.
                    const qsizetype end = i + delimiter;
                    record(m_in.mid(open, end - open), m_in.mid(open + delimiter, i - open - delimiter), display, true);
                    m_pos = end;
                    return;
                }
            }
            ++i;
        }
        if (kind == Kind::dollar) {
            abandonDollar(open);
            return;
        }
        // The source stops before the unit where the scan stopped (when the budget ran out, that
        // is the unit after the last one examined).
        const qsizetype sourceEnd = stop;
        record(m_in.mid(open, sourceEnd - open),
            m_in.mid(open + delimiter, std::max<qsizetype>(0, sourceEnd - open - delimiter)), display, false);
        m_pos = sourceEnd;
    }

    // Goes back to just after the opening dollar, so the text already searched passes through the
    // normal rules and may still yield a formula. The budget spent on the search is not returned.
    void abandonDollar(qsizetype open)
    {
        m_out.append(QChar(u'$'));
        m_pos = open + 1;
    }

    const QString& m_in;
    qsizetype m_length;
    qsizetype m_pos = 0;
    qsizetype m_budget;
    std::vector<bool> m_escaped;
    qsizetype m_initialBudget = 0;
    std::optional<LineStart> m_lastLineStart;
    char16_t m_fenceChar = 0;
    qsizetype m_fenceLength = 0;
    QString m_out;
    Result m_result;
    // Cleared by a scan that looked for a closing delimiter across lines up to the end, or
    // ran out of budget: its outcome may change with more text.
    bool m_resumable = true;
};

}  // namespace

// The closing END keeps one token from being the beginning of another, as number 1 would otherwise
// be of number 12.
QString token(const QString& prefix, int index)
{
    return prefix + QString::number(index) + QStringLiteral("END");
}

QString makeTokenPrefix()
{
    // The Id128 form has no braces or hyphens, which keeps the prefix to letters and digits.
    return QStringLiteral("VANTORELMATH") + QUuid::createUuid().toString(QUuid::Id128).toUpper()
        + QStringLiteral("TOKEN");
}

Result tokenize(const QString& answer)
{
    return Scanner(answer, makeTokenPrefix()).run();
}

Result tokenize(const QString& answer, const QString& tokenPrefix)
{
    return Scanner(answer, tokenPrefix).run();
}

Result tokenize(const QString& answer, const QString& tokenPrefix, Resumption& resumption)
{
    // If the prefix changed or the earlier text was edited, the held state no longer fits, and the
    // scan starts over from an empty one.
    const bool continues = !resumption.scanned.isEmpty() && resumption.result.tokenPrefix == tokenPrefix
        && answer.startsWith(resumption.scanned);
    if (!continues)
        resumption = Resumption();
    // Starts as a copy, so the old line start is kept when this run finds no later one.
    Resumption next = resumption;
    Result result = Scanner(answer, tokenPrefix, continues ? &resumption : nullptr).run(&next);
    resumption = std::move(next);
    return result;
}

}  // namespace ConversationMathTokenizer
