// Random and adversarial LaTeX through the typesetter and its painting: every input ends in an
// error or an image, never a crash (the sanitizers watch), and never takes long.
#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <variant>

#include <QElapsedTimer>

#include "math/MathBox.h"
#include "math/MathTypesetter.h"

namespace {

// A fixed seed makes a failing formula come back on the next run. The sequence of std::mt19937 is
// set by the standard, but that of the distributions is not, so another standard library may build
// other formulas from the same seed.
constexpr unsigned kSeed = 20'261'216;
constexpr int kRandomFormulas = 2'500;
// Counts fragments, not characters: one fragment may be a whole \begin{array}{c|l}.
constexpr int kMaximumFragments = 40;
// A hang guard only (sanitized debug builds are slow); speed is measured in bench/. It counts
// this thread's processor time, which other work on the machine does not stretch.
constexpr qint64 kHangGuardMs = 3'000;

// Only the difference of two readings on the same thread means anything. The nanoseconds are cut
// to whole milliseconds, so 2 s and 345'678'901 ns give 2'345, and a difference can be off by
// almost one millisecond.
qint64 threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000 + now.tv_nsec / 1'000'000;
}

// Whole constructs stand beside halves of them, so that joined pieces sometimes close properly and
// sometimes do not. Entries listed twice, such as the braces and brackets, are drawn twice as
// often. Nothing separates the pieces: "\\alpha" before "x" becomes \alphax, and a lone backslash
// joins with whatever follows. Adding, removing or moving an entry changes the formulas that the
// seed produces.
const char* const kFragments[] = {
    "x",
    "y",
    "2",
    "+",
    "-",
    "=",
    "<",
    "(",
    ")",
    "[",
    "]",
    "|",
    "'",
    ",",
    "{",
    "}",
    "{",
    "}",
    "^",
    "_",
    "&",
    "\\\\",
    " ",
    "\\frac",
    "\\frac{a}{b}",
    "\\sqrt",
    "\\sqrt[3]",
    "\\left(",
    "\\right)",
    "\\left.",
    "\\right|",
    "\\middle|",
    "\\big(",
    "\\Bigg]",
    "\\sum",
    "\\int",
    "\\lim",
    "\\limits",
    "\\nolimits",
    "\\hat",
    "\\widehat",
    "\\overline",
    "\\underline",
    "\\vec",
    "\\text{",
    "\\text{中文}",
    "\\mathbb",
    "\\mathbf",
    "\\operatorname",
    "\\operatorname*{x}",
    "\\begin{matrix}",
    "\\end{matrix}",
    "\\begin{pmatrix}",
    "\\end{pmatrix}",
    "\\begin{cases}",
    "\\end{cases}",
    "\\begin{aligned}",
    "\\end{aligned}",
    "\\begin{array}{c|l}",
    "\\end{array}",
    "\\hline",
    "\\begin{foo}",
    "\\end{foo}",
    "\\xrightarrow",
    "\\xleftarrow[a]",
    "\\boxed",
    "\\tag",
    "\\tag{1}",
    "\\,",
    "\\!",
    "\\quad",
    "\\displaystyle",
    "\\scriptstyle",
    "\\alpha",
    "\\infty",
    "\\not",
    "\\not=",
    "\\binom",
    "\\unknown",
    "\\",
    "%",
    "$",
    "#",
    "~",
    "\\{",
    "\\}",
    "\\|",
    "[",
    "]",
    "\\dfrac",
    "\\cfrac",
    "\\mathop",
    "\\mathrel{=}",
    "\\cdots",
    "\\ddot",
    "\\Bigl",
    "\\bigm",
    "\\overbrace",
    "\\underbrace",
    "\\substack{",
    "\\pmod",
    "\\bmod",
    "\\overset",
    "\\underset",
    "\\overrightarrow",
    "\\hspace{",
    "\\hspace{1em}",
    "\\label{",
    "\\notag",
};

// Takes the generator by reference, because each draw must advance the caller's state. A formula
// therefore depends on all the draws before it and cannot be rebuilt from the seed alone without
// repeating those.
QString randomFormula(std::mt19937& random)
{
    std::uniform_int_distribution<int> count(1, kMaximumFragments);
    // Both bounds are inclusive, hence the - 1: without it the draw could index one past the last
    // fragment.
    std::uniform_int_distribution<size_t> pick(0, std::size(kFragments) - 1);
    QString formula;
    // The length is drawn once, in the initializer, and is at least 1, so the formula is never
    // empty.
    for (int i = count(random); i > 0; --i)
        formula += QString::fromUtf8(kFragments[pick(random)]);
    return formula;
}

QStringList adversarialFormulas()
{
    QStringList formulas;
    formulas << QString(32, u'{') + QStringLiteral("x") + QString(32, u'}');
    formulas << QString(300, u'{') + QStringLiteral("x") + QString(300, u'}');
    // The repeats nest in the numerator: two of them would give \frac{\frac{x}{y}}{y}.
    formulas << QStringLiteral("\\frac{").repeated(32) + QStringLiteral("x") + QStringLiteral("}{y}").repeated(32);
    formulas << QStringLiteral("x^{").repeated(32) + QStringLiteral("x") + QString(32, u'}');
    formulas << QStringLiteral("\\sqrt{").repeated(32) + QStringLiteral("x") + QString(32, u'}');
    formulas << QStringLiteral("\\sqrt[").repeated(20) + QStringLiteral("x") + QString(20, u']')
            + QStringLiteral("{y}");
    formulas << QStringLiteral("\\left(").repeated(100) + QStringLiteral("x")
            + QStringLiteral("\\right)").repeated(100);
    // No \right follows, so all 40 delimiters are still open when the input ends.
    formulas << QStringLiteral("\\left(").repeated(40) + QStringLiteral("x");
    formulas << QStringLiteral("\\left(\\begin{matrix}") + QStringLiteral("x\\\\").repeated(2'000)
            + QStringLiteral("\\end{matrix}\\right)");
    formulas << QStringLiteral("\\left(\\begin{matrix}") + QStringLiteral("\\frac{a}{b}\\\\").repeated(300)
            + QStringLiteral("\\end{matrix}\\right)");
    // 4'000 separators make one row of 4'001 empty cells.
    formulas << QStringLiteral("\\begin{matrix}") + QString(4'000, u'&') + QStringLiteral("\\end{matrix}");
    formulas << QStringLiteral("\\begin{aligned}") + QStringLiteral("a&=b\\\\").repeated(1'000)
            + QStringLiteral("\\end{aligned}");
    // One column is declared, but the row has 51 cells.
    formulas << QStringLiteral("\\begin{array}{c}") + QString(50, u'&') + QStringLiteral("\\end{array}");
    formulas << QStringLiteral("\\begin{unknownenv}x\\end{unknownenv}");
    formulas << QStringLiteral("\\begin{matrix}\\begin{matrix}").repeated(20) + QStringLiteral("x")
            + QStringLiteral("\\end{matrix}\\end{matrix}").repeated(20);
    formulas << QStringLiteral("\\xrightarrow{") + QString(3'000, u'x') + QStringLiteral("}");
    formulas << QStringLiteral("\\widehat{") + QString(3'000, u'x') + QStringLiteral("}");
    formulas << QStringLiteral("\\text{") + QString(4'000, u'W') + QStringLiteral("}");
    formulas << QStringLiteral("\\sum").repeated(2'000);
    formulas << QStringLiteral("\\int\\limits_{").repeated(30) + QStringLiteral("x") + QString(30, u'}');
    formulas << QStringLiteral("x'''''''''''''''''''''''''''''''''''");
    formulas << QStringLiteral("\\big(").repeated(500);
    formulas << QString(16'385, u'x');
    formulas << QStringLiteral("\\left");
    formulas << QStringLiteral("\\sqrt[");
    // The backslash escapes the brace, which leaves the group of \text open.
    formulas << QStringLiteral("\\text{\\}");
    formulas << QStringLiteral("\\begin{array}");
    formulas << QStringLiteral("\\begin{array}{");
    formulas << QStringLiteral("x^");
    formulas << QStringLiteral("\\frac");
    formulas << QStringLiteral("\\operatorname");
    formulas << QStringLiteral("\\not");
    formulas << QStringLiteral("\\\u00e9");
    formulas << QString::fromUtf8("\xf0\x9f\x98\x80 \xe2\x88\x91 \xce\xb1");
    // Half of a surrogate pair: a QString can hold it although it is not valid UTF-16.
    formulas << QString(QChar(0xD800));
    formulas << QStringLiteral("\\\\").repeated(100);
    return formulas;
}

// Accepts either outcome and checks only that it is well formed: finite sizes and a width that is
// not negative, or an error with a message. A test that needs one particular outcome has to
// typeset the formula itself.
void exercise(const QString& latex)
{
    // Wall-clock time over both modes, used only for the optional report below. The limit is
    // checked against processor time, for each mode separately.
    QElapsedTimer whole;
    whole.start();
    for (const MathMode mode : {MathMode::Text, MathMode::Display}) {
        const qint64 started = threadCpuMs();
        const MathTypesetResult result = MathTypesetter::typeset(latex, mode, 13);
        if (const auto* formula = std::get_if<MathFormula>(&result)) {
            EXPECT_TRUE(std::isfinite(formula->width()) && std::isfinite(formula->ascent())
                && std::isfinite(formula->descent()));
            EXPECT_GE(formula->width(), 0);
            // Drawing is part of the way; toImage refuses sizes beyond its limit.
            if (formula->width() * formula->ascent() < 1'000'000)
                formula->toImage(2, Qt::white);
        } else {
            EXPECT_FALSE(std::get<MathLayoutError>(result).message.isEmpty());
        }
        EXPECT_LT(threadCpuMs() - started, kHangGuardMs) << latex.left(200).toStdString();
    }
    // Being set is enough, even to an empty value.
    if (qEnvironmentVariableIsSet("VANTOREL_FUZZ_TIMES"))
        qInfo("%lld ms: %s", whole.elapsed(), qPrintable(latex.left(60)));
}

TEST(MathTypesetterFuzzTest, AdversarialInputEndsInAnErrorOrAnImage)
{
    for (const QString& latex : adversarialFormulas())
        exercise(latex);
    // Nesting within the acceptance limit (32 braces) still typesets.
    EXPECT_TRUE(std::holds_alternative<MathFormula>(MathTypesetter::typeset(
        QStringLiteral("\\frac{").repeated(32) + QStringLiteral("x") + QStringLiteral("}{y}").repeated(32),
        MathMode::Display, 13)));
    // exercise() has already run this input but would take a formula too; here it must be an
    // error.
    EXPECT_TRUE(std::holds_alternative<MathLayoutError>(
        MathTypesetter::typeset(QStringLiteral("\\begin{unknownenv}x\\end{unknownenv}"), MathMode::Display, 13)));
}

// Builds from the inside out: \binom{X}{k} at depth 2 gives \binom{n}{k} and then
// \binom{\binom{n}{k}}{k}. The form should hold exactly one capital X, since every X is replaced
// and two would double the formula in each round. The replacement works on a copy, so the form
// stays intact for the next round.
QString nested(const QString& form, int depth)
{
    QString latex = QStringLiteral("n");
    for (int i = 0; i < depth; ++i)
        latex = QString(form).replace(QStringLiteral("X"), latex);
    return latex;
}

// Each \binom's parentheses grow with what they hold, and what holds them grows with the
// parentheses: the marks to copy grow geometrically with the nesting. The work budget ends
// such a formula with an error after a bounded amount of work, whatever its depth.
TEST(MathTypesetterFuzzTest, NestingWhoseWorkGrowsGeometricallyEndsWithinTheWorkBudget)
{
    struct Case {
        QString latex;
        bool typesets;
    };
    // The first two rows place the budget between 8 and 16 levels of \binom. Depth 31 keeps the
    // braces within the 32 that are accepted. The last rows move the nesting to the lower argument
    // and to \left with \fraction.
    const Case cases[] = {
        {nested(QStringLiteral("\\binom{X}{k}"), 8), true},
        {nested(QStringLiteral("\\binom{X}{k}"), 16), false},
        {nested(QStringLiteral("\\binom{X}{k}"), 24), false},
        {nested(QStringLiteral("\\binom{X}{k}"), 31), false},
        {nested(QStringLiteral("\\binom{n}{X}"), 31), false},
        {nested(QStringLiteral("\\left(\\frac{X}{2}\\right)"), 31), false},
    };
    for (const Case& c : cases) {
        for (const MathMode mode : {MathMode::Text, MathMode::Display}) {
            SCOPED_TRACE(c.latex.left(60).toStdString());
            // The counter is a running total, so the work of one call is the difference around it.
            // Any other typesetting between the two readings would be counted as well.
            const quint64 before = MathBox::placedItems();
            const MathTypesetResult result = MathTypesetter::typeset(c.latex, mode, 13);
            const quint64 work = MathBox::placedItems() - before;
            EXPECT_EQ(std::holds_alternative<MathFormula>(result), c.typesets);
            // Checked after each atom: one level's copies may come on top of the budget.
            EXPECT_LE(work, 2 * MathTypesetter::kMaximumWork);
        }
    }
}

TEST(MathTypesetterFuzzTest, RandomInputEndsInAnErrorOrAnImage)
{
    // Created once, outside the loop: a generator seeded anew in each round would repeat the first
    // formula.
    std::mt19937 random(kSeed);
    int formulas = 0;
    for (int i = 0; i < kRandomFormulas; ++i) {
        const QString latex = randomFormula(random);
        exercise(latex);
        // exercise() does not return its outcome, so the formula is typeset once more to count it.
        // The count must exceed 2'500 / 50 = 50, so at least 51 formulas have to succeed in text
        // mode.
        formulas += std::holds_alternative<MathFormula>(MathTypesetter::typeset(latex, MathMode::Text, 13));
    }
    // The fragments make real formulas too, so drawing is exercised, not only errors.
    EXPECT_GT(formulas, kRandomFormulas / 50);
}

}  // namespace
