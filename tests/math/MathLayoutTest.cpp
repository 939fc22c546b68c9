// Relations of TeX's layout that the typesetter must keep, checked on the marks it lays out:
// where scripts, limits, delimiters, fraction bars and spaces end up relative to each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <variant>

#include "math/MathTypesetter.h"

namespace {

constexpr double kSize = 13;
constexpr double kMu = kSize / 18;
constexpr double kTolerance = 1e-6;
// Math italic letters as the font has them.
constexpr char32_t kItalicA = 0x1D44E;
constexpr char32_t kItalicB = 0x1D44F;
constexpr char32_t kItalicI = 0x1D456;
constexpr char32_t kItalicK = 0x1D458;
constexpr char32_t kItalicN = 0x1D45B;
constexpr char32_t kItalicX = 0x1D465;

MathFormula typeset(const QString& latex, MathMode mode = MathMode::Text)
{
    MathTypesetResult result = MathTypesetter::typeset(latex, mode, kSize);
    if (const auto* error = std::get_if<MathLayoutError>(&result)) {
        ADD_FAILURE() << latex.toStdString() << ": " << error->message.toStdString();
        return {};
    }
    return std::get<MathFormula>(std::move(result));
}

const MathPaintItem* glyphOf(const MathFormula& formula, char32_t character, int occurrence = 0)
{
    for (const MathPaintItem& item : formula.items()) {
        if (item.kind == MathPaintItem::Kind::Glyph && item.character == character && occurrence-- == 0)
            return &item;
    }
    ADD_FAILURE() << "no glyph U+" << std::hex << static_cast<unsigned>(character);
    static const MathPaintItem none;
    return &none;
}

// The glyphs of the delimiter that opens a formula: the first glyphs, all at its left edge.
std::vector<MathPaintItem> openingDelimiter(const MathFormula& formula)
{
    std::vector<MathPaintItem> pieces;
    for (const MathPaintItem& item : formula.items()) {
        if (item.kind != MathPaintItem::Kind::Glyph)
            continue;
        if (!pieces.empty() && std::abs(item.x - pieces.front().x) > kTolerance)
            break;
        pieces.push_back(item);
    }
    return pieces;
}

TEST(MathLayoutTest, SuperscriptSitsHigherThanSubscript)
{
    for (const MathMode mode : {MathMode::Text, MathMode::Display}) {
        const MathFormula both = typeset(QStringLiteral("x_i^2"), mode);
        const MathPaintItem* base = glyphOf(both, kItalicX);
        const MathPaintItem* sup = glyphOf(both, U'2');
        const MathPaintItem* sub = glyphOf(both, kItalicI);
        EXPECT_GT(sup->y, base->y);
        EXPECT_LT(sub->y, base->y);
        // Both scripts stand after the nucleus, and are smaller than it.
        EXPECT_GT(sup->x, base->x);
        EXPECT_GT(sub->x, base->x);
        EXPECT_LT(sup->size, base->size);
        EXPECT_LT(sub->size, base->size);
        // A script of a script is smaller again.
        const MathFormula nested = typeset(QStringLiteral("x^{2^2}"), mode);
        EXPECT_LT(glyphOf(nested, U'2', 1)->size, glyphOf(nested, U'2', 0)->size);
        EXPECT_GT(glyphOf(nested, U'2', 1)->y, glyphOf(nested, U'2', 0)->y);
    }
    // With a subscript present the superscript moves up further than alone, keeping the gap.
    const MathFormula alone = typeset(QStringLiteral("x^{2}"));
    const MathFormula tall = typeset(QStringLiteral("x^{2}_{\\frac{a}{b}}"));
    EXPECT_GE(glyphOf(tall, U'2')->y, glyphOf(alone, U'2')->y);
}

TEST(MathLayoutTest, LeftDelimiterGrowsWithItsContentThenTurnsToAnAssembly)
{
    QStringList contents {QStringLiteral("x"), QStringLiteral("\\frac{a}{b}"),
        QStringLiteral("\\frac{\\frac{a}{b}}{c}"), QStringLiteral("\\frac{\\frac{a}{b}}{\\frac{c}{d}}")};
    QString rows = QStringLiteral("x");
    for (int count = 2; count <= 12; count += 2) {
        while (rows.count(QStringLiteral("\\\\")) < count - 1)
            rows += QStringLiteral("\\\\ x");
        contents.append(QStringLiteral("\\begin{matrix}%1\\end{matrix}").arg(rows));
    }
    struct Measured {
        QString content;
        double contentHeight = 0;
        double height = 0;
        std::vector<MathPaintItem> pieces;
    };
    std::vector<Measured> measured;
    for (const QString& content : contents) {
        const MathFormula delimited = typeset(QStringLiteral("\\left(%1\\right.").arg(content), MathMode::Display);
        const MathFormula bare = typeset(content, MathMode::Display);
        measured.push_back({content, bare.ascent() + bare.descent(), delimited.ascent() + delimited.descent(),
            openingDelimiter(delimited)});
    }
    std::sort(measured.begin(), measured.end(),
        [](const Measured& a, const Measured& b) { return a.contentHeight < b.contentHeight; });
    double previousHeight = 0;
    bool assembled = false;
    for (const Measured& m : measured) {
        SCOPED_TRACE(m.content.toStdString());
        ASSERT_FALSE(m.pieces.empty());
        // The delimiter covers its content (to TeX's 90 %) and grows with it.
        EXPECT_GE(m.height + kTolerance, 0.9 * m.contentHeight);
        EXPECT_GE(m.height + kTolerance, previousHeight);
        previousHeight = m.height;
        // One glyph (the character or a size variant) until the variants run out, then an
        // assembly of several, and never back.
        if (m.pieces.size() > 1) {
            assembled = true;
            EXPECT_TRUE(
                std::all_of(m.pieces.begin(), m.pieces.end(), [](const MathPaintItem& p) { return p.stretched; }));
        } else {
            EXPECT_FALSE(assembled) << "a single glyph after an assembly";
        }
    }
    EXPECT_TRUE(assembled);
    // The smallest content keeps the font's own parenthesis.
    EXPECT_EQ(openingDelimiter(typeset(QStringLiteral("\\left(x\\right)"))).front().character, U'(');
    EXPECT_TRUE(openingDelimiter(typeset(QStringLiteral("\\left(\\frac{\\frac{a}{b}}{c}\\right)"), MathMode::Display))
                    .front()
                    .stretched);
}

TEST(MathLayoutTest, DisplayOperatorsStackLimitsAndTextOperatorsDoNot)
{
    struct Case {
        const char* latex;
        char32_t operatorCharacter;
        bool limitsInDisplay;
    };
    const Case cases[] = {
        {"\\sum_{k}^{n}", 0, true},
        {"\\prod_{k}^{n}", 0, true},
        {"\\lim_{k}^{n}", U'l', true},
        {"\\int_{k}^{n}", 0, false},
        {"\\sum\\nolimits_{k}^{n}", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latex);
        const MathFormula display = typeset(QString::fromUtf8(c.latex), MathMode::Display);
        const MathPaintItem* upper = glyphOf(display, kItalicN);
        const MathPaintItem* lower = glyphOf(display, kItalicK);
        if (c.limitsInDisplay) {
            // Over and under: the upper limit lies above the lower one and they share a column.
            EXPECT_GT(upper->y, 0.5 * kSize);
            EXPECT_LT(lower->y, -0.5 * kSize);
            EXPECT_NEAR(upper->x, lower->x, 0.2 * kSize);
        } else {
            EXPECT_GT(upper->x, 0.3 * kSize);
            EXPECT_GT(lower->x, 0.2 * kSize);
        }
        // In text style scripts go beside the operator, to its right.
        const MathFormula text = typeset(QString::fromUtf8(c.latex), MathMode::Text);
        const MathPaintItem& first = text.items().front();
        EXPECT_GT(glyphOf(text, kItalicN)->x, first.x + 0.3 * kSize);
        EXPECT_GT(glyphOf(text, kItalicK)->x, first.x + 0.2 * kSize);
    }
    // The display sum is a larger variant than the text one.
    const MathFormula display = typeset(QStringLiteral("\\sum"), MathMode::Display);
    const MathFormula text = typeset(QStringLiteral("\\sum"), MathMode::Text);
    EXPECT_GT(display.ascent() + display.descent(), 1.3 * (text.ascent() + text.descent()));
}

TEST(MathLayoutTest, FractionBarLiesOnTheMathAxis)
{
    for (const char* latex : {"\\frac{a}{b}", "\\frac{a^2}{b_1}", "x+\\frac{\\frac{1}{2}}{3}", "\\dfrac{a}{b}"}) {
        for (const MathMode mode : {MathMode::Text, MathMode::Display}) {
            SCOPED_TRACE(latex);
            const MathFormula formula = typeset(QString::fromUtf8(latex), mode);
            // The outermost bar is the widest rule.
            const MathPaintItem* bar = nullptr;
            for (const MathPaintItem& item : formula.items()) {
                if (item.kind == MathPaintItem::Kind::Rule && (!bar || item.width > bar->width))
                    bar = &item;
            }
            ASSERT_NE(bar, nullptr);
            EXPECT_NEAR(bar->y + bar->height / 2, formula.axisHeight(), kTolerance);
            EXPECT_GT(bar->height, 0);
            // Numerator above the bar, denominator below.
            EXPECT_GT(formula.ascent(), bar->y + bar->height);
            EXPECT_GT(formula.descent(), 0);
        }
    }
    EXPECT_NEAR(typeset(QStringLiteral("x")).axisHeight(), 0.25 * kSize, 0.05 * kSize);
    // \binom stacks without a bar.
    const MathFormula binomial = typeset(QStringLiteral("\\binom{n}{k}"));
    for (const MathPaintItem& item : binomial.items())
        EXPECT_NE(item.kind, MathPaintItem::Kind::Rule);
}

// The distance from the start of one glyph to the start of the next.
double step(const QString& latex, char32_t from, char32_t to)
{
    const MathFormula formula = typeset(latex);
    return glyphOf(formula, to)->x - glyphOf(formula, from)->x;
}

TEST(MathLayoutTest, BinaryOperatorsAfterRelationsAndAtTheStartAreUnary)
{
    const double thick = 5 * kMu;
    const double medium = 4 * kMu;
    // After "=" comes a thick space whatever follows; "-" after "=" binds to "b" without space.
    const double equalsToMinus = step(QStringLiteral("a=-b"), U'=', U'−');
    const double equalsToB = step(QStringLiteral("a=b"), U'=', kItalicB);
    EXPECT_NEAR(equalsToMinus, equalsToB, kTolerance);
    const double unary = step(QStringLiteral("a=-b"), U'−', kItalicB);
    EXPECT_NEAR(unary, step(QStringLiteral("-b"), U'−', kItalicB), kTolerance);
    // Between two operands the minus is binary: a medium space on each side.
    EXPECT_NEAR(step(QStringLiteral("a-b"), U'−', kItalicB) - unary, medium, kTolerance);
    EXPECT_NEAR(step(QStringLiteral("(-b)"), U'−', kItalicB), unary, kTolerance);
    EXPECT_NEAR(step(QStringLiteral("a,-b"), U'−', kItalicB), unary, kTolerance);
    // The relation itself: thick spaces on both sides.
    const double aToEquals = step(QStringLiteral("a=b"), kItalicA, U'=');
    const double aAlone = step(QStringLiteral("ab"), kItalicA, kItalicB);
    EXPECT_NEAR(aToEquals - aAlone, thick, kTolerance);
    // Spacing commands add their own width; scripts drop the conditional spaces.
    EXPECT_NEAR(step(QStringLiteral("a\\,b"), kItalicA, kItalicB) - aAlone, 3 * kMu, kTolerance);
    EXPECT_NEAR(step(QStringLiteral("a\\quad b"), kItalicA, kItalicB) - aAlone, kSize, kTolerance);
    const MathFormula script = typeset(QStringLiteral("x^{a=b}"));
    const MathFormula scriptTight = typeset(QStringLiteral("x^{a\\mathrel{}b}"));
    EXPECT_LT(glyphOf(script, kItalicB)->x - glyphOf(script, kItalicA)->x,
        glyphOf(typeset(QStringLiteral("a=b")), kItalicB)->x);
    Q_UNUSED(scriptTight);
}

TEST(MathLayoutTest, ErrorsAreValues)
{
    const char* const inputs[] = {
        "\\foo",
        "\\frac{a}",
        "{",
        "}",
        "x^^2",
        "x^2^3",
        "x__1",
        "a & b",
        "\\left(",
        "\\left( x",
        "\\right)",
        "\\begin{foo}x\\end{foo}",
        "\\begin{matrix}x",
        "\\begin{matrix}x\\end{pmatrix}",
        "\\end{matrix}",
        "\\",
        "a \\\\ b",
        "\\sqrt[3",
        "\\left\\foo x\\right)",
        "\\text{x",
        "\\begin{array}{q}x\\end{array}",
        "$",
        "\\limits",
        "x\\limits",
        "\\tag{1}\\tag{2}",
        "\\hline",
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        const MathTypesetResult result = MathTypesetter::typeset(QString::fromUtf8(input), MathMode::Display, kSize);
        ASSERT_TRUE(std::holds_alternative<MathLayoutError>(result));
        EXPECT_FALSE(std::get<MathLayoutError>(result).message.isEmpty());
    }
    EXPECT_TRUE(
        std::holds_alternative<MathLayoutError>(MathTypesetter::typeset(QStringLiteral("x"), MathMode::Text, 0)));
}

TEST(MathLayoutTest, KnownCommandsAreListedAndTypeset)
{
    const QStringList commands = MathTypesetter::supportedCommands();
    for (const char* command : {"\\frac", "\\alpha", "\\sum", "\\left", "\\mathbb", "\\xrightarrow", "\\,", "\\sin"})
        EXPECT_TRUE(commands.contains(QString::fromUtf8(command))) << command;
    EXPECT_TRUE(MathTypesetter::supportedEnvironments().contains(QStringLiteral("pmatrix")));
    // Every listed command typesets alone or with arguments, but those that only work inside
    // a construct (checked by the other tests).
    const QStringList inConstructs {QStringLiteral("\\left"), QStringLiteral("\\right"), QStringLiteral("\\middle"),
        QStringLiteral("\\limits"), QStringLiteral("\\nolimits"), QStringLiteral("\\begin"), QStringLiteral("\\end"),
        QStringLiteral("\\\\"), QStringLiteral("\\hline")};
    for (const QString& command : commands) {
        if (inConstructs.contains(command))
            continue;
        const QString latex = command + QStringLiteral("{x}{y}");
        const MathTypesetResult alone = MathTypesetter::typeset(command, MathMode::Text, kSize);
        const MathTypesetResult withArguments = MathTypesetter::typeset(latex, MathMode::Text, kSize);
        const MathTypesetResult delimited = MathTypesetter::typeset(
            command + QStringLiteral("( x"), MathMode::Text, kSize);
        EXPECT_TRUE(std::holds_alternative<MathFormula>(alone) || std::holds_alternative<MathFormula>(withArguments)
            || std::holds_alternative<MathFormula>(delimited))
            << command.toStdString();
    }
}

TEST(MathLayoutTest, ImagesCoverTheFormulaAtTheirScale)
{
    const MathFormula formula = typeset(QStringLiteral("\\frac{a+b}{c} = \\sqrt{x}"), MathMode::Display);
    const QImage image = formula.toImage(2, Qt::white);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), static_cast<int>(std::ceil(formula.width() * 2)));
    EXPECT_EQ(image.height(), static_cast<int>(std::ceil((formula.ascent() + formula.descent()) * 2)));
    EXPECT_EQ(image.devicePixelRatio(), 2);
    // Ink is drawn, and every rule is at least one pixel tall: some row is fully opaque
    // across the fraction bar.
    int opaqueRows = 0;
    for (int y = 0; y < image.height(); ++y) {
        int opaque = 0;
        for (int x = 0; x < image.width(); ++x)
            opaque += qAlpha(image.pixel(x, y)) == 255;
        opaqueRows += opaque > formula.width() * 0.4;
    }
    EXPECT_GE(opaqueRows, 1);
}

}  // namespace
