// Matrices, cases, aligned equations and arrays: the environments of MathLayoutBuilder.
#include "math/MathLayoutBuilder.h"

#include <algorithm>
#include <set>

#include "math/MathTypesetter.h"

namespace {

using C = MathAtomClass;

// Rows stand at least this high and deep (TeX's strut: 0.7 and 0.3 of a 1.2 em baseline skip).
constexpr double kStrutHeightEms = 0.84;
constexpr double kStrutDepthEms = 0.36;
// \jot, the extra space between the rows of aligned equations.
constexpr double kJotEms = 0.3;
// \arraycolsep on each side of an array column; matrices drop it on the outer sides.
constexpr double kArrayColumnSeparationEms = 0.5;
// Space between the pairs of aligned columns, and between cases' value and condition.
constexpr double kAlignPairGapEms = 1.0;
constexpr double kCasesGapEms = 1.0;
constexpr double kRuleEms = 0.04;
constexpr int kMaximumCells = 20'000;

}  // namespace

// Called once \begin has been read. The name picks the kind, delimiters, level and row stretch;
// then each cell is parsed up to its separator and packed into a box, until the matching \end.
// Positions are worked out after that, because a column's width and a row's height depend on cells
// still to come: column widths and gaps first, then row extents, then placement from the top down.
// The outcome is an Inner atom if it has delimiters.
MathLayoutBuilder::Atom MathLayoutBuilder::environment(const Context& context)
{
    const std::string name = readEnvironmentName();
    enum class Kind { Matrix, Cases, Aligned, Gathered, Array };
    Kind kind = Kind::Matrix;
    char32_t left = 0;
    char32_t right = 0;
    Level level = Level::Text;
    double stretch = 1;
    bool small = false;
    if (name == "matrix") {
    } else if (name == "pmatrix") {
        left = U'(';
        right = U')';
    } else if (name == "bmatrix") {
        left = U'[';
        right = U']';
    } else if (name == "Bmatrix") {
        left = U'{';
        right = U'}';
    } else if (name == "vmatrix") {
        left = right = U'|';
    } else if (name == "Vmatrix") {
        left = right = U'‖';
    } else if (name == "smallmatrix") {
        level = Level::Script;
        small = true;
    } else if (name == "cases") {
        kind = Kind::Cases;
        left = U'{';
        stretch = 1.2;
    } else if (name == "aligned" || name == "align" || name == "align*" || name == "split" || name == "alignedat") {
        kind = Kind::Aligned;
        level = Level::Display;
        // The braced argument of alignedat is read and dropped; the number of columns comes from
        // the cells themselves.
        if (name == "alignedat")
            readBracedRaw();
    } else if (name == "gathered" || name == "gather" || name == "gather*") {
        kind = Kind::Gathered;
        level = Level::Display;
    } else if (name == "array") {
        kind = Kind::Array;
    } else {
        fail(QStringLiteral("Unknown environment %1").arg(QString::fromStdString(name)));
    }

    // Column alignments ('l', 'c', 'r') and, for arrays, where vertical rules stand (before
    // column i; columns().size() for the right edge).
    std::vector<char> alignments;
    std::multiset<size_t> verticalRules;
    if (kind == Kind::Array) {
        // A rule is recorded as the number of columns read before it: |l|cr| gives 0, 1 and 3, and
        // 3 equals the column count, so it means the right edge.
        for (const QChar c : readBracedRaw()) {
            if (c == u'l' || c == u'c' || c == u'r')
                alignments.push_back(static_cast<char>(c.unicode()));
            else if (c == u'|')
                verticalRules.insert(alignments.size());
            else if (!c.isSpace())
                fail(QStringLiteral("Unsupported column %1").arg(c));
        }
        if (alignments.empty())
            fail(QStringLiteral("An array needs columns"));
    }

    // Cells start from a fresh context, so a font variant or cramping around the environment does
    // not carry into them.
    Context cellContext;
    cellContext.level = level;
    std::vector<std::vector<MathBox>> rows(1);
    std::set<size_t> horizontalRules;
    int cells = 0;
    for (;;) {
        std::vector<MathBox>& row = rows.back();
        // \hline is taken just at the start of a row, before its first cell, and is stored as the
        // index of the row it stands above.
        if (row.empty()) {
            for (Token token = peek(); token.kind == Token::Kind::Command && token.command == "hline"; token = peek()) {
                if (kind != Kind::Array)
                    fail(QStringLiteral("\\hline outside an array"));
                next();
                horizontalRules.insert(rows.size() - 1);
            }
        }
        if (++cells > kMaximumCells)
            fail(QStringLiteral("The environment has too many cells"));
        Context cell = cellContext;
        std::vector<Atom> atoms;
        if (kind == Kind::Aligned && row.size() % 2 == 1)
            atoms.emplace_back();  // an empty ordinary, so "&=" spaces its relation
        for (Atom& atom : parseList(cell, Stop::Cell))
            atoms.push_back(std::move(atom));
        // Packed with cellContext, not with cell, because a \displaystyle inside the cell has
        // changed the level in cell.
        row.push_back(pack(atoms, cellContext));
        if (kind == Kind::Array && row.size() > alignments.size())
            fail(QStringLiteral("More cells than columns"));
        const Token token = next();
        if (token.kind == Token::Kind::Align)
            continue;
        if (token.kind == Token::Kind::Command && token.command == "\\") {
            // The length in \\[2pt] is consumed so that it is not typeset as part of the next
            // cell; it does not change the row spacing.
            readOptionalBracket();
            rows.emplace_back();
            continue;
        }
        if (token.kind == Token::Kind::Command && token.command == "end") {
            if (readEnvironmentName() != name)
                fail(QStringLiteral("\\end does not match \\begin{%1}").arg(QString::fromStdString(name)));
            break;
        }
        fail(QStringLiteral("Missing \\end{%1}").arg(QString::fromStdString(name)));
    }
    // A line break after the last row leaves an empty row behind.
    if (rows.size() > 1 && rows.back().size() == 1 && rows.back().front().width == 0
        && rows.back().front().items.empty())
        rows.pop_back();

    // Rows may differ in length: the longest one sets the column count, and shorter ones leave
    // their later columns empty. For an array the column specification decides instead, and the
    // check made while reading keeps each row within it.
    size_t columns = 0;
    for (const std::vector<MathBox>& row : rows)
        columns = std::max(columns, row.size());
    if (kind != Kind::Array) {
        alignments.assign(columns, 'c');
        for (size_t j = 0; j < columns; ++j) {
            if (kind == Kind::Cases)
                alignments[j] = 'l';
            else if (kind == Kind::Aligned)
                alignments[j] = j % 2 == 0 ? 'r' : 'l';
        }
    }
    columns = alignments.size();

    const double unit = em(context);
    const double cellUnit = small ? size(cellContext) : unit;
    std::vector<double> widths(columns, 0);
    for (const std::vector<MathBox>& row : rows) {
        for (size_t j = 0; j < row.size(); ++j)
            widths[j] = std::max(widths[j], row[j].width);
    }
    // Space before each column and after the last.
    std::vector<double> gaps(columns + 1, 0);
    for (size_t j = 1; j < columns; ++j) {
        switch (kind) {
        case Kind::Matrix:
        case Kind::Array:
        case Kind::Gathered:
            // Half an em on each side of a column boundary makes a gap of one em; smallmatrix gets
            // half of its own script size instead.
            gaps[j] = 2 * kArrayColumnSeparationEms * (small ? cellUnit * 0.5 : unit);
            break;
        case Kind::Cases:
            gaps[j] = kCasesGapEms * unit;
            break;
        case Kind::Aligned:
            // Columns pair up as right-aligned and left-aligned, so in a &= b & c &= d the gaps
            // before columns 1, 2 and 3 are 0, 1 em and 0.
            gaps[j] = j % 2 == 0 ? kAlignPairGapEms * unit : 0;
            break;
        }
    }
    if (kind == Kind::Array) {
        gaps[0] = kArrayColumnSeparationEms * unit;
        gaps[columns] = kArrayColumnSeparationEms * unit;
    }
    std::vector<double> columnX(columns, 0);
    double x = 0;
    for (size_t j = 0; j < columns; ++j) {
        x += gaps[j];
        columnX[j] = x;
        x += widths[j];
    }
    const double totalWidth = x + gaps[columns];

    // A row is at least 0.84 + 0.36 = 1.2 units high in total; cases, with a stretch of 1.2, gets
    // 1.008 + 0.432 = 1.44.
    const double strutHeight = kStrutHeightEms * stretch * cellUnit;
    const double strutDepth = kStrutDepthEms * stretch * cellUnit;
    const double rowGap = kind == Kind::Aligned || kind == Kind::Gathered ? kJotEms * unit : 0;
    std::vector<double> heights(rows.size());
    std::vector<double> depths(rows.size());
    double total = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        heights[i] = strutHeight;
        depths[i] = strutDepth;
        for (const MathBox& cell : rows[i]) {
            heights[i] = std::max(heights[i], cell.height);
            depths[i] = std::max(depths[i], cell.depth);
        }
        total += heights[i] + depths[i] + (i > 0 ? rowGap : 0);
    }
    const double axis = constant(MathFont::Constant::AxisHeight, context);
    MathBox box;
    box.width = totalWidth;
    // Centres the rows on the math axis: a total of 24 with the axis at 2.5 gives a height of 14.5
    // and a depth of 9.5.
    box.height = total / 2 + axis;
    box.depth = total / 2 - axis;
    const double rule = kRuleEms * unit;
    double top = box.height;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0)
            top -= rowGap;
        // The rule lies inside the top edge of its row and takes no space of its own, so adding
        // one does not move the rows.
        if (horizontalRules.count(i))
            box.addRule(0, top - rule, totalWidth, rule);
        const double baseline = top - heights[i];
        for (size_t j = 0; j < rows[i].size(); ++j) {
            const MathBox& cell = rows[i][j];
            double cellX = columnX[j];
            if (alignments[j] == 'c')
                cellX += (widths[j] - cell.width) / 2;
            else if (alignments[j] == 'r')
                cellX += widths[j] - cell.width;
            box.place(cell, cellX, baseline);
        }
        top = baseline - depths[i];
        checkBudget(box);
    }
    if (horizontalRules.count(rows.size()))
        box.addRule(0, -box.depth, totalWidth, rule);
    for (const size_t column : verticalRules) {
        // Outer rules stay within the total width; an inner one starts in the middle of the gap
        // before its column.
        const double ruleX = column == 0 ? 0
            : column >= columns          ? totalWidth - rule
                                         : columnX[column] - gaps[column] / 2;
        box.addRule(ruleX, -box.depth, rule, box.height + box.depth);
    }

    Atom atom;
    if (left || right) {
        atom.atomClass = C::Inner;
        atom.box = withDelimiters(box, left, right, context);
    } else {
        atom.box = std::move(box);
    }
    checkBudget(atom.box);
    return atom;
}
