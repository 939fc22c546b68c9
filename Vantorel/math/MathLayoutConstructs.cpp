// Fractions, radicals, delimiters, accents, arrows, boxes and text: the parts of
// MathLayoutBuilder that build one construct each.
#include "math/MathLayoutBuilder.h"

#include <algorithm>
#include <cmath>

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QRegularExpression>

#include "math/MathTextFont.h"
#include "math/MathTypesetter.h"

namespace {

using C = MathAtomClass;

// \nulldelimiterspace: the space an empty delimiter and a fraction's sides take.
constexpr double kNullDelimiterEms = 0.12;
// \delimiterfactor and \delimitershortfall: how much of the content a delimiter must cover.
constexpr double kDelimiterFactor = 0.901;
// The factor and the shortfall are alternatives, and delimiterAround takes the larger result. They
// meet where 0.099 of the full height equals 0.5 em, at about 5 em. Below that the factor decides,
// above it the shortfall.
constexpr double kDelimiterShortfallEms = 0.5;
// \binom's parentheses are at least this tall, in display and in the other styles.
constexpr double kDisplayBinomDelimiterEms = 2.39;
constexpr double kTextBinomDelimiterEms = 1.01;
// The heights \big, \Big, \bigg and \Bigg stand a delimiter up to.
constexpr double kBigHeightsEms[4] = {0.85, 1.15, 1.45, 1.75};
// \fbox's separation and rule.
constexpr double kBoxSeparationEms = 0.3;
constexpr double kBoxRuleEms = 0.04;
// Room on both sides of an extensible arrow's labels, and its shortest length.
constexpr double kArrowPaddingEms = 0.8;
constexpr double kArrowMinimumEms = 1.5;

}  // namespace

// Lays out two stacked arguments, with a rule when rule is set and between delimiters when left or
// right is non-zero. Both shifts are distances from the formula's own baseline, the numerator's
// upwards and the denominator's downwards, so the denominator is placed at a negated shift.
MathLayoutBuilder::Atom MathLayoutBuilder::fraction(
    const Context& context, std::optional<Level> forced, bool rule, char32_t left, char32_t right)
{
    // A forced level replaces the surrounding one for everything below: the arguments' contexts,
    // the font constants, the side padding and the delimiters. Mixing in the outer context would
    // combine sizes from two styles.
    Context frac = context;
    if (forced)
        frac.level = *forced;
    // Parsing and layout are one pass over the source, so the numerator has to be read before the
    // denominator.
    const MathBox numerator = parseArgument(numeratorContext(frac));
    const MathBox denominator = parseArgument(denominatorContext(frac));
    const bool display = isDisplay(frac);
    const double axis = constant(MathFont::Constant::AxisHeight, frac);
    double numeratorShift = 0;
    double denominatorShift = 0;
    const double thickness = constant(MathFont::Constant::FractionRuleThickness, frac);
    // The rule is centred on the axis, and each shift is the font's usual value or whatever keeps
    // the minimum gap to the rule, if that is larger. With axis 2.5, thickness 0.4, gap 1.2 and a
    // numerator depth of 2, the numerator's baseline rises to at least 2.5 + 0.2 + 1.2 + 2 = 5.9.
    if (rule) {
        const double numeratorGap = constant(
            display ? MathFont::Constant::FractionNumDisplayStyleGapMin : MathFont::Constant::FractionNumeratorGapMin,
            frac);
        const double denominatorGap = constant(display ? MathFont::Constant::FractionDenomDisplayStyleGapMin
                                                       : MathFont::Constant::FractionDenominatorGapMin,
            frac);
        numeratorShift = std::max(constant(display ? MathFont::Constant::FractionNumeratorDisplayStyleShiftUp
                                                   : MathFont::Constant::FractionNumeratorShiftUp,
                                      frac),
            axis + thickness / 2 + numeratorGap + numerator.depth);
        // The rule's lower edge lies at axis - thickness / 2 above the baseline, so that much room
        // is already there and is subtracted. A denominator 7 high with gap 1.2 and the lower edge
        // at 2.3 must drop at least 5.9.
        denominatorShift = std::max(constant(display ? MathFont::Constant::FractionDenominatorDisplayStyleShiftDown
                                                     : MathFont::Constant::FractionDenominatorShiftDown,
                                        frac),
            denominator.height + denominatorGap - (axis - thickness / 2));
    } else {
        numeratorShift = constant(
            display ? MathFont::Constant::StackTopDisplayStyleShiftUp : MathFont::Constant::StackTopShiftUp, frac);
        denominatorShift = constant(
            display ? MathFont::Constant::StackBottomDisplayStyleShiftDown : MathFont::Constant::StackBottomShiftDown,
            frac);
        // The clear distance from the numerator's bottom to the denominator's top, negative when
        // they overlap. Shifts of 6.8 and 3.5 with a numerator depth of 2 and a denominator height
        // of 7 give 4.8 - 3.5 = 1.3. If the minimum is 3, each part moves away by half of the
        // missing 1.7.
        const double gap = (numeratorShift - numerator.depth) - (denominator.height - denominatorShift);
        const double minimum = constant(
            display ? MathFont::Constant::StackDisplayStyleGapMin : MathFont::Constant::StackGapMin, frac);
        if (gap < minimum) {
            numeratorShift += (minimum - gap) / 2;
            denominatorShift += (minimum - gap) / 2;
        }
    }
    // Side space is added only when both delimiters are absent. If just one is zero,
    // delimiterAround supplies the blank width on that side instead.
    const double padding = left || right ? 0 : kNullDelimiterEms * em(frac);
    const double width = std::max(numerator.width, denominator.width);
    MathBox box;
    box.width = width + 2 * padding;
    box.height = numeratorShift + numerator.height;
    box.depth = denominatorShift + denominator.depth;
    box.place(numerator, padding + (width - numerator.width) / 2, numeratorShift);
    box.place(denominator, padding + (width - denominator.width) / 2, -denominatorShift);
    if (rule)
        box.addRule(padding, axis - thickness / 2, width, thickness);
    Atom atom;
    atom.atomClass = C::Inner;
    if (left || right) {
        // At 10 points in display style the minimum is 23.9. With the axis at 2.5, the copy's
        // height becomes at least 14.45 and its depth at least 9.45, which reach equally far from
        // the axis. Only the copy's extents grow. Its contents stay where they were placed, and
        // withDelimiters sizes the delimiters from the larger extents.
        const double minimum = (display ? kDisplayBinomDelimiterEms : kTextBinomDelimiterEms) * em(frac);
        MathBox padded = box;
        // Stand the parentheses up to at least their minimum size around the axis.
        padded.height = std::max(padded.height, axis + minimum / 2);
        padded.depth = std::max(padded.depth, minimum / 2 - axis);
        atom.box = withDelimiters(padded, left, right, frac);
        atom.box.height = std::max(box.height, atom.box.height);
    } else {
        atom.box = std::move(box);
    }
    return atom;
}

// Builds a root from the stretched sign, a rule over the body and an optional degree. The
// bracketed degree comes first in the source, so it is read before the body, but it can be placed
// only once the sign's size is known.
MathLayoutBuilder::Atom MathLayoutBuilder::radical(const Context& context)
{
    std::optional<MathBox> degree;
    if (const std::optional<QString> degreeSource = readOptionalBracket()) {
        // The degree is a separate string and gets its own builder. Handing over the depth and the
        // starting item count makes that builder continue the outer one's counts. With fresh
        // values, nested roots could each start again from zero.
        MathLayoutBuilder inner(m_font, *degreeSource, m_pointSize, false);
        inner.m_depth = m_depth;
        inner.m_workStart = m_workStart;
        // A fresh context rather than a copy, so a font variant in force around the root does not
        // reach the degree.
        Context degreeContext;
        degreeContext.level = Level::ScriptScript;
        std::vector<Atom> atoms = inner.parseList(degreeContext, Stop::End);
        // parseList leaves the token that stopped it unread. Anything but End here means that the
        // list closed before the bracket's text was used up.
        if (inner.peek().kind != Token::Kind::End)
            fail(QStringLiteral("Malformed root degree"));
        degree = inner.pack(atoms, degreeContext);
    }
    Context cramped = context;
    cramped.cramped = true;
    const MathBox body = parseArgument(cramped);
    const double thickness = constant(MathFont::Constant::RadicalRuleThickness, context);
    double gap = constant(isDisplay(context) ? MathFont::Constant::RadicalDisplayStyleVerticalGap
                                             : MathFont::Constant::RadicalVerticalGap,
        context);
    const double extra = constant(MathFont::Constant::RadicalExtraAscender, context);
    // What the sign must span: the whole body, the gap above it and the rule.
    const double needed = body.height + body.depth + gap + thickness;
    MathBox sign = stretchVertical(U'√', needed, context);
    const double signTotal = sign.height + sign.depth;
    // The sign often comes out taller than asked, and half the surplus goes above the body. For a
    // body 7 high and 2 deep, a gap of 1 and a rule of 0.4, 10.4 is needed. A sign of 12.4 widens
    // the gap to 2, and the sign then reaches 3 below the baseline, so the other 1 lies beneath
    // the body.
    if (signTotal > needed)
        gap += (signTotal - needed) / 2;
    // The sign's top meets the top of the rule.
    sign.raise(body.height + gap + thickness - sign.height);

    double offset = 0;
    MathBox box;
    if (degree) {
        const double before = constant(MathFont::Constant::RadicalKernBeforeDegree, context);
        const double after = constant(MathFont::Constant::RadicalKernAfterDegree, context);
        // The raise is a proportion of the sign's total height, so it is read straight from the
        // font and not through constant(), which depends on the context. It is measured from the
        // sign's bottom, hence the sign must already have been raised into place.
        const double raise = m_font.constant(MathFont::Constant::RadicalDegreeBottomRaisePercent) * signTotal;
        const double baseline = -sign.depth + raise;
        box.place(*degree, before, baseline);
        box.height = std::max(box.height, baseline + degree->height);
        // The kern after the degree is normally negative and tucks the degree into the sign's
        // hook. Kerns of 3 and -5.5 around a degree 4 wide give an offset of 1.5. A degree 2 wide
        // would give -0.5, which is held at 0 so that the sign does not start left of the box.
        offset = std::max(0.0, before + degree->width + after);
    }
    box.place(sign, offset, 0);
    box.addRule(offset + sign.width, body.height + gap, body.width, thickness);
    box.place(body, offset + sign.width, 0);
    box.width = offset + sign.width + body.width;
    // The extra ascender is blank space above the rule. The maximum keeps a degree that stands
    // higher than the rule inside the box.
    box.height = std::max(box.height, body.height + gap + thickness + extra);
    box.depth = std::max(body.depth, sign.depth);
    Atom atom;
    atom.box = std::move(box);
    return atom;
}

// Consumes one token and returns its delimiter's code point. An ASCII character is looked up as
// itself and a command with its backslash put back. A negative result from the table is a failure,
// while zero is passed on and is drawn by delimiterAround as blank space.
char32_t MathLayoutBuilder::readDelimiter()
{
    const Token token = next();
    std::string name;
    if (token.kind == Token::Kind::Character && token.character < 128)
        name = std::string(1, static_cast<char>(token.character));
    else if (token.kind == Token::Kind::Command)
        name = "\\" + token.command;
    const long character = MathSymbols::delimiter(name);
    if (character < 0)
        fail(QStringLiteral("Missing or unknown delimiter"));
    return static_cast<char32_t>(character);
}

MathBox MathLayoutBuilder::stretchVertical(char32_t character, double total, const Context& context)
{
    return stretch(character, total, true, context);
}

MathBox MathLayoutBuilder::stretchHorizontal(char32_t character, double width, const Context& context)
{
    return stretch(character, width, false, context);
}

// Returns a glyph or an assembly of about the requested length, given in the same unit as the
// point size. The result can be longer than asked, or shorter when the font has neither a large
// enough variant nor an assembly, so callers measure the returned box instead of relying on
// length.
MathBox MathLayoutBuilder::stretch(char32_t character, double length, bool vertical, const Context& context)
{
    const QString tooLarge = vertical ? QStringLiteral("A delimiter is too large")
                                      : QStringLiteral("An arrow is too long");
    const double glyphSize = size(context);
    const quint32 base = m_font.glyph(character);
    // Glyph 0 is the font's missing glyph, so there is nothing to stretch.
    if (base == 0) {
        fail((vertical ? QStringLiteral("The math font has no delimiter U+%1")
                       : QStringLiteral("The math font has no arrow U+%1"))
                 .arg(static_cast<uint>(character), 4, 16));
    }
    // Written as a negated comparison so that a NaN length fails too, since comparisons with NaN
    // are false. The cap follows the formula's base size, not the current style's, and so is the
    // same inside scripts.
    if (!(length <= MathTypesetter::kMaximumExtentEms * m_pointSize))
        fail(tooLarge);
    // The first size variant long enough, else the glyph assembly, else the largest variant.
    quint32 largest = base;
    // Both the first fit and the fallback to the largest rely on the variants coming in ascending
    // size. The character is passed on only with the unchanged base glyph. Larger variants get 0.
    for (const MathFont::Variant& variant : m_font.variants(base, vertical)) {
        largest = variant.glyph;
        if (variant.advance * glyphSize >= length)
            return glyphBox(variant.glyph, glyphSize, variant.glyph == base ? character : 0);
    }
    const std::vector<MathFont::Part> parts = m_font.assembly(base, vertical);
    // Without an assembly the largest variant has to do, even if it is too short.
    if (parts.empty())
        return glyphBox(largest, glyphSize, vertical && largest == base ? character : 0);

    // Font measures are relative to the glyph size, so the target is divided by it here and the
    // offsets and length are multiplied by it again below.
    const Assembly assembly = assemble(parts, length / glyphSize, m_font.minConnectorOverlap(vertical), tooLarge);
    MathBox box;
    for (size_t i = 0; i < assembly.pieces.size(); ++i) {
        const quint32 glyph = assembly.pieces[i].glyph;
        const MathBox piece = glyphBox(glyph, glyphSize, 0);
        // An offset marks a piece's lower end, while place takes a baseline, so the glyph's depth
        // is added. At offset 0.5 a piece with depth 0.2 gets its baseline at 0.7 and its bottom
        // at 0.5.
        if (vertical) {
            // Stacked from the bottom up.
            box.place(piece, 0, (assembly.offsets[i] + m_font.metrics(glyph).depth) * glyphSize);
            box.width = std::max(box.width, piece.width);
        } else {
            box.place(piece, assembly.offsets[i] * glyphSize, 0);
            box.height = std::max(box.height, piece.height);
            box.depth = std::max(box.depth, piece.depth);
        }
    }
    // A vertical assembly stands entirely above the baseline. Its callers move it into position:
    // radical to meet the rule, delimiterAround to centre it on the axis.
    if (vertical) {
        box.height = assembly.length * glyphSize;
        box.depth = 0;
    } else {
        box.width = assembly.length * glyphSize;
    }
    return box;
}

// Works in two steps: it first picks the smallest repeat count that reaches the target with
// minimum overlaps, then spreads the excess over the joints as deeper overlap. The parts must not
// be empty, which stretch ensures by returning earlier.
MathLayoutBuilder::Assembly MathLayoutBuilder::assemble(
    const std::vector<MathFont::Part>& parts, double target, double overlap, const QString& tooLarge) const
{
    // Repeat the extenders until the pieces, overlapping as little as allowed, reach the size.
    double fixedLength = 0;
    double extenderLength = 0;
    // Each part is counted less one overlap, although a row of n pieces has only n - 1 joints. The
    // surplus overlap is given back in the repeat formula below.
    for (const MathFont::Part& part : parts)
        (part.extender ? extenderLength : fixedLength) += part.fullAdvance - overlap;
    int repeats = 1;
    // With overlap 0.1, two fixed parts of 0.6, an extender of 0.5 and a target of 3, the fixed
    // length is 1.0 and each repeat adds 0.4. That needs (3 + 0.1 - 1.0) / 0.4 = 5.25, so 6
    // repeats. The extender is kept at least once even for a short target.
    if (extenderLength > 0)
        repeats = std::max(1, static_cast<int>(std::ceil((target + overlap - fixedLength) / extenderLength)));
    Assembly assembly;
    for (const MathFont::Part& part : parts) {
        // Every extender is repeated the same number of times, in its own place in the order,
        // which keeps a part with several extenders balanced.
        for (int i = 0; i < (part.extender ? repeats : 1); ++i)
            assembly.pieces.push_back(part);
        if (static_cast<int>(assembly.pieces.size()) > MathTypesetter::kMaximumItems)
            fail(tooLarge);
    }
    // Overlap more where the connectors allow, to come down to the size asked for.
    const std::vector<MathFont::Part>& pieces = assembly.pieces;
    double longest = 0;
    for (const MathFont::Part& part : pieces)
        longest += part.fullAdvance;
    // Each part contributes at least one piece, so a non-empty part list keeps this unsigned
    // subtraction from wrapping around.
    const size_t joints = pieces.size() - 1;
    longest -= overlap * joints;
    // In the example above, the pieces add up to 4.2, less 7 overlaps of 0.1, which is 3.5. The
    // excess of 0.5 is spread as about 0.071 more per joint. A single piece has no joint to absorb
    // anything.
    const double extra = joints > 0 ? std::max(0.0, (longest - target) / joints) : 0;
    double position = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        assembly.offsets.push_back(position);
        if (i + 1 < pieces.size()) {
            // Two pieces may overlap no further than the shorter of their facing connectors, yet
            // the minimum overlap holds even where the connectors are shorter than that. Joints
            // with short connectors leave the assembly longer than the target.
            const double allowed = std::min(pieces[i].endConnector, pieces[i + 1].startConnector);
            position += pieces[i].fullAdvance - std::min(overlap + extra, std::max(overlap, allowed));
        } else {
            position += pieces[i].fullAdvance;
        }
    }
    assembly.length = position;
    return assembly;
}

// Sizes a delimiter for content of the given height and depth and centres it on the axis.
// Character 0 yields an empty box that has a width but no height, depth or items.
MathBox MathLayoutBuilder::delimiterAround(char32_t character, double height, double depth, const Context& context)
{
    if (character == 0) {
        MathBox empty;
        empty.width = kNullDelimiterEms * em(context);
        return empty;
    }
    const double axis = constant(MathFont::Constant::AxisHeight, context);
    // The delimiter is symmetric about the axis, so the side that reaches further decides. For
    // height 12, depth 4 and axis 2.5, the reach is 9.5. At 10 points the candidates are 19 ×
    // 0.901 = 17.1 and 19 - 5 = 14, so 17.1 is requested.
    const double reach = std::max(height - axis, depth + axis);
    const double total = std::max(2 * reach * kDelimiterFactor, 2 * reach - kDelimiterShortfallEms * em(context));
    MathBox box = stretchVertical(character, total, context);
    // Moves the midpoint of the box onto the axis whatever its own baseline was. An assembly 17
    // high with depth 0 and an axis of 2.5 moves down by 6, ending 11 above the baseline and 6
    // below.
    box.raise(axis - (box.height - box.depth) / 2);
    box.singleCharacter = false;
    return box;
}

// Both delimiters are sized from the extents stated in inner, not from its items, which is why
// fraction can pass a box with enlarged extents.
MathBox MathLayoutBuilder::withDelimiters(const MathBox& inner, char32_t left, char32_t right, const Context& context)
{
    std::vector<Atom> atoms(3);
    atoms[0].atomClass = C::Open;
    atoms[0].box = delimiterAround(left, inner.height, inner.depth, context);
    atoms[1].atomClass = C::Inner;
    atoms[1].box = inner;
    atoms[2].atomClass = C::Close;
    atoms[2].box = delimiterAround(right, inner.height, inner.depth, context);
    // Delimiters hug their content: an inner atom between them would add thin spaces.
    MathBox box;
    double x = 0;
    for (const Atom& atom : atoms) {
        box.place(atom.box, x, 0);
        box.height = std::max(box.height, atom.box.height);
        box.depth = std::max(box.depth, atom.box.depth);
        x += atom.box.width;
    }
    box.width = x;
    return box;
}

// Collects all content up to \right before making any delimiter, because the left, middle and
// right ones share a size that depends on the tallest and deepest atom of every segment.
MathLayoutBuilder::Atom MathLayoutBuilder::leftRight(const Context& context)
{
    const char32_t left = readDelimiter();
    std::vector<std::vector<Atom>> segments;
    std::vector<char32_t> middles;
    char32_t right = 0;
    // One context serves all segments, so a change that parseList makes to it carries on past
    // \middle.
    Context inner = context;
    for (;;) {
        // A segment is added before each \middle or \right, so there is one more segment than
        // there are middles, and the middle before segment i is middles[i - 1].
        segments.push_back(parseList(inner, Stop::Delimited));
        const Token token = next();
        if (token.kind == Token::Kind::Command && token.command == "middle") {
            middles.push_back(readDelimiter());
            continue;
        }
        if (token.kind == Token::Kind::Command && token.command == "right") {
            right = readDelimiter();
            break;
        }
        fail(QStringLiteral("Missing \\right"));
    }
    double height = 0;
    double depth = 0;
    for (const std::vector<Atom>& segment : segments) {
        for (const Atom& atom : segment) {
            // Glue has no bearing on the delimiters' size.
            if (atom.space)
                continue;
            height = std::max(height, atom.box.height);
            depth = std::max(depth, atom.box.depth);
        }
    }
    std::vector<Atom> atoms;
    Atom open;
    open.atomClass = C::Open;
    open.box = delimiterAround(left, height, depth, context);
    atoms.push_back(std::move(open));
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) {
            Atom middle;
            middle.atomClass = C::Open;
            middle.box = delimiterAround(middles[i - 1], height, depth, context);
            atoms.push_back(std::move(middle));
        }
        // The segments' atoms join a single list instead of being packed separately, so that pack
        // sees the delimiters and their neighbours together when it spaces them.
        for (Atom& atom : segments[i])
            atoms.push_back(std::move(atom));
    }
    Atom close;
    close.atomClass = C::Close;
    close.box = delimiterAround(right, height, depth, context);
    atoms.push_back(std::move(close));
    Atom atom;
    atom.atomClass = C::Inner;
    atom.box = pack(atoms, context);
    // The result no longer stands for one character. Clearing these values makes an accent over it
    // sit at half its width, since accent checks both the flag and that the attachment is finite.
    atom.box.singleCharacter = false;
    atom.box.italicCorrection = 0;
    atom.box.topAccentAttachment = std::numeric_limits<double>::quiet_NaN();
    return atom;
}

MathLayoutBuilder::Atom MathLayoutBuilder::bigDelimiter(const std::string& name, const Context& context)
{
    static const char* const kSizes[4] = {"big", "Big", "bigg", "Bigg"};
    int sizeIndex = -1;
    std::string suffix;
    // Longer names are tried first because "big" is also a prefix of "bigg". For "biggl" the match
    // is "bigg" with suffix "l". Starting from "big" would leave "gl", which is rejected.
    for (int i = 3; i >= 0; --i) {
        const std::string prefix = kSizes[i];
        if (name.rfind(prefix, 0) == 0) {
            sizeIndex = i;
            suffix = name.substr(prefix.size());
            break;
        }
    }
    if (sizeIndex < 0 || (suffix != "" && suffix != "l" && suffix != "r" && suffix != "m"))
        fail(QStringLiteral("Unknown command \\%1").arg(QString::fromStdString(name)));
    const char32_t character = readDelimiter();
    Atom atom;
    atom.atomClass = suffix == "l" ? C::Open : suffix == "r" ? C::Close : suffix == "m" ? C::Rel : C::Ord;
    // The size is given as a height above the baseline with no depth. For \Big at 10 points and an
    // axis of 2.5, the height 11.5 reaches 9 above the axis, and delimiterAround asks for 18 ×
    // 0.901 = 16.2.
    atom.box = delimiterAround(character, kBigHeightsEms[sizeIndex] * em(context), 0, context);
    return atom;
}

// Places an accent glyph over one argument by lining up their attachment points. The result keeps
// the base's width, depth and italic correction, so accenting a letter does not change the
// horizontal room it takes.
MathLayoutBuilder::Atom MathLayoutBuilder::accent(char32_t accentCharacter, bool wide, const Context& context)
{
    Context cramped = context;
    cramped.cramped = true;
    const MathBox base = parseArgument(cramped);
    const double glyphSize = size(context);
    quint32 glyph = m_font.glyph(accentCharacter);
    if (glyph == 0)
        fail(QStringLiteral("The math font has no accent U+%1").arg(static_cast<uint>(accentCharacter), 4, 16));
    // The glyph is replaced on every pass, so when no variant is wide enough the last one remains,
    // and when there are no variants the plain accent stays.
    if (wide) {
        // The smallest width that covers the base, or the widest there is.
        for (const MathFont::Variant& variant : m_font.variants(glyph, false)) {
            glyph = variant.glyph;
            if (variant.advance * glyphSize >= base.width)
                break;
        }
    }
    const MathBox mark = glyphBox(glyph, glyphSize, 0);
    const MathFont::GlyphMetrics metrics = m_font.metrics(glyph);
    const double markAttachment = metrics.topAccentAttachment * glyphSize;
    // The font's attachment point suits a single character, where it follows the slant. Other
    // bases, and characters whose attachment is not finite, are accented at half their width.
    const double baseAttachment = base.singleCharacter && std::isfinite(base.topAccentAttachment)
        ? base.topAccentAttachment
        : base.width / 2;
    // Accents are drawn for a base of the accent base height; a taller base lifts them.
    const double raise = std::max(0.0, base.height - constant(MathFont::Constant::AccentBaseHeight, context));
    MathBox box;
    box.width = base.width;
    box.height = std::max(base.height, raise + mark.height);
    box.depth = base.depth;
    box.italicCorrection = base.italicCorrection;
    box.place(base, 0, 0);
    // With attachment points at 3 in the base and 2 in the mark, the mark starts at 1. The
    // position is negative when the mark's point lies further in than the base's, and the mark
    // then overhangs on the left.
    box.place(mark, baseAttachment - markAttachment, raise);
    Atom atom;
    atom.box = std::move(box);
    return atom;
}

// Starts from a copy of the argument's box, adds a rule above or below and grows the extent on
// that side. Only the overline cramps its content, as a bar above leaves less room for
// superscripts.
MathLayoutBuilder::Atom MathLayoutBuilder::overUnderline(bool over, const Context& context)
{
    Context inner = context;
    if (over)
        inner.cramped = true;
    const MathBox base = parseArgument(inner);
    MathBox box = base;
    box.singleCharacter = false;
    box.topAccentAttachment = std::numeric_limits<double>::quiet_NaN();
    if (over) {
        const double gap = constant(MathFont::Constant::OverbarVerticalGap, context);
        const double thickness = constant(MathFont::Constant::OverbarRuleThickness, context);
        box.addRule(0, base.height + gap, base.width, thickness);
        box.height = base.height + gap + thickness + constant(MathFont::Constant::OverbarExtraAscender, context);
    } else {
        const double gap = constant(MathFont::Constant::UnderbarVerticalGap, context);
        const double thickness = constant(MathFont::Constant::UnderbarRuleThickness, context);
        // addRule takes the lower edge of the rule. With depth 2, gap 1 and thickness 0.4, that
        // edge is at -3.4, which leaves the gap between the content and the rule's upper edge.
        box.addRule(0, -(base.depth + gap + thickness), base.width, thickness);
        box.depth = base.depth + gap + thickness + constant(MathFont::Constant::UnderbarExtraDescender, context);
    }
    Atom atom;
    atom.box = std::move(box);
    return atom;
}

// Builds an arrow with a label above and an optional one below. The bracketed lower label precedes
// the upper argument in the source and is read first, by a nested builder that continues this
// one's depth and item counts.
MathLayoutBuilder::Atom MathLayoutBuilder::extensibleArrow(char32_t arrow, const Context& context)
{
    std::optional<MathBox> below;
    if (const std::optional<QString> belowSource = readOptionalBracket()) {
        MathLayoutBuilder inner(m_font, *belowSource, m_pointSize, false);
        inner.m_depth = m_depth;
        inner.m_workStart = m_workStart;
        Context belowContext = subscriptContext(context);
        std::vector<Atom> atoms = inner.parseList(belowContext, Stop::End);
        if (inner.peek().kind != Token::Kind::End)
            fail(QStringLiteral("Malformed arrow label"));
        below = inner.pack(atoms, belowContext);
    }
    const MathBox above = parseArgument(superscriptContext(context));
    const double labels = std::max(above.width, below ? below->width : 0.0);
    // The padding is a total shared by both sides. At 10 points, labels 20 wide ask for 28, while
    // labels 3 wide would ask for 11 and get the minimum of 15.
    const double length = std::max(labels + kArrowPaddingEms * em(context), kArrowMinimumEms * em(context));
    const MathBox shaft = stretchHorizontal(arrow, length, context);
    // The shaft can turn out narrower than the labels if the font cannot stretch it that far, so
    // the wider one sets the width and the others are centred.
    const double width = std::max(shaft.width, labels);
    MathBox box;
    box.width = width;
    box.place(shaft, (width - shaft.width) / 2, 0);
    box.height = shaft.height;
    box.depth = shaft.depth;
    const double aboveBaseline = shaft.height + constant(MathFont::Constant::StretchStackGapAboveMin, context)
        + above.depth;
    box.place(above, (width - above.width) / 2, aboveBaseline);
    box.height = std::max(box.height, aboveBaseline + above.height);
    if (below) {
        // The lower label's baseline is negative. For a shaft depth of 1, a gap of 1 and a label 5
        // high, it is -7. A label depth of 1 then makes the whole box 8 deep.
        const double belowBaseline = -(
            shaft.depth + constant(MathFont::Constant::StretchStackGapBelowMin, context) + below->height);
        box.place(*below, (width - below->width) / 2, belowBaseline);
        box.depth = std::max(box.depth, below->depth - belowBaseline);
    }
    Atom atom;
    atom.atomClass = C::Rel;
    atom.box = std::move(box);
    return atom;
}

// Sets the content in display style inside a frame whose separation and line thickness follow the
// surrounding style. The baseline stays that of the content.
MathLayoutBuilder::Atom MathLayoutBuilder::boxed(const Context& context)
{
    Context display = context;
    display.level = Level::Display;
    const MathBox content = parseArgument(display);
    const double separation = kBoxSeparationEms * em(context);
    const double rule = kBoxRuleEms * em(context);
    // At 10 points the separation is 3 and the rule 0.4, so each side grows by 3.4 and content 20
    // wide gives a box 26.8 wide. The four rules lie inside the box's edges and meet at the
    // corners.
    const double inset = separation + rule;
    MathBox box;
    box.width = content.width + 2 * inset;
    box.height = content.height + inset;
    box.depth = content.depth + inset;
    box.place(content, inset, 0);
    box.addRule(0, -box.depth, box.width, rule);
    box.addRule(0, box.height - rule, box.width, rule);
    box.addRule(0, -box.depth, rule, box.height + box.depth);
    box.addRule(box.width - rule, -box.depth, rule, box.height + box.depth);
    Atom atom;
    atom.box = std::move(box);
    return atom;
}

MathLayoutBuilder::Atom MathLayoutBuilder::textAtom(const QString& text, const Context& context, bool bold, bool italic)
{
    // Qt's fonts and font metrics need a QGuiApplication. The cast is also null when there is no
    // application object, so both cases end in a failure instead of a crash in Qt.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        fail(QStringLiteral("Text in a formula needs a GUI application"));
    const double textSize = size(context);
    const QFont font = MathTextFont::font(bold, italic);
    const QFontMetricsF metrics(font);
    // The text is measured at one reference size and scaled linearly, so its proportions are the
    // same in every style.
    const double factor = textSize / MathTextFont::kReferencePixels;
    const QRectF ink = metrics.tightBoundingRect(text);
    MathBox box;
    // The advance counts leading and trailing spaces, which the ink rectangle leaves out. Height
    // and depth do come from the ink: Qt's y axis points down, so a top of -8 and a bottom of 2 at
    // factor 0.5 give height 4 and depth 1.
    box.width = metrics.horizontalAdvance(text) * factor;
    box.height = std::max(0.0, -ink.top()) * factor;
    box.depth = std::max(0.0, ink.bottom()) * factor;
    // Blank text keeps its width but adds no item to paint.
    if (!text.trimmed().isEmpty()) {
        MathPaintItem item;
        item.kind = MathPaintItem::Kind::Text;
        item.size = textSize;
        item.text = text;
        item.bold = bold;
        item.italic = italic;
        box.items.push_back(item);
    }
    Atom atom;
    atom.box = std::move(box);
    return atom;
}

// Replaces a symbol by its ready-made negated character when the table has one, and otherwise
// draws a slash over it. The table is tried only for a box holding exactly one glyph, because the
// lookup goes by that glyph's character.
MathLayoutBuilder::Atom MathLayoutBuilder::negated(const Context& context)
{
    static const std::pair<char32_t, char32_t> kNegations[] = {
        {U'=', U'≠'},
        {U'∈', U'∉'},
        {U'≡', U'≢'},
        {U'⊂', U'⊄'},
        {U'⊃', U'⊅'},
        {U'⊆', U'⊈'},
        {U'⊇', U'⊉'},
        {U'<', U'≮'},
        {U'>', U'≯'},
        {U'≤', U'≰'},
        {U'≥', U'≱'},
        {U'∼', U'≁'},
        {U'≈', U'≉'},
        {U'∣', U'∤'},
        {U'≅', U'≇'},
        {U'≃', U'≄'},
        {U'∃', U'∄'},
        {U'∥', U'∦'},
    };
    Context inner = context;
    std::vector<Atom> atoms = parseArgumentAtoms(inner);
    if (atoms.size() != 1)
        fail(QStringLiteral("\\not needs one symbol"));
    Atom atom = std::move(atoms.front());
    if (atom.box.items.size() == 1 && atom.box.items.front().kind == MathPaintItem::Kind::Glyph) {
        const char32_t character = atom.box.items.front().character;
        for (const auto& [plain, negation] : kNegations) {
            if (plain == character) {
                // The class is saved before atom is overwritten and passed on, so the negated
                // symbol is spaced like the plain one.
                const MathAtomClass atomClass = atom.atomClass;
                atom = characterAtom(negation, context, atomClass);
                // The character flag means that the italic correction is still to be added. Adding
                // it here and clearing the flag together keeps it from being added twice.
                atom.box.width += atom.box.italicCorrection;
                atom.character = false;
                return atom;
            }
        }
    }
    // Otherwise strike the symbol through with a long solidus.
    const quint32 slash = m_font.glyph(U'⧸') ? m_font.glyph(U'⧸') : m_font.glyph(U'/');
    MathBox stroke = glyphBox(slash, size(context), 0);
    // Centres the slash on the symbol. A slash wider than the symbol gets a negative position and
    // sticks out on both sides, leaving the width unchanged.
    atom.box.place(stroke, (atom.box.width - stroke.width) / 2, 0);
    atom.box.height = std::max(atom.box.height, stroke.height);
    atom.box.depth = std::max(atom.box.depth, stroke.depth);
    return atom;
}

MathLayoutBuilder::Atom MathLayoutBuilder::modulo(const std::string& name, const Context& context)
{
    const double muUnit = mu(context);
    // Here only the word is returned, as a binary operator, and the operand after it is left
    // unread. The other forms take their argument themselves.
    if (name == "bmod") {
        Atom atom = namedOperator(QStringLiteral("mod"), context, false);
        atom.atomClass = C::Bin;
        return atom;
    }
    // \pmod: "(mod n)" after a wide space; \mod: "mod n" after a slightly narrower one.
    const bool wide = isDisplay(context) || context.level == Level::Text;
    std::vector<Atom> atoms;
    // In display and text style both forms get 18 mu, which is 1 em. In script styles \pmod gets 8
    // mu and \mod 12.
    atoms.push_back(spaceAtom((name == "pmod" ? (wide ? 18 : 8) : (wide ? 18 : 12)) * muUnit));
    if (name == "pmod")
        atoms.push_back(characterAtom(U'(', context, C::Open));
    Atom word = namedOperator(QStringLiteral("mod"), context, false);
    // As an ordinary atom the word gets no operator spacing, so the gap to the argument is set by
    // the explicit 6 mu.
    word.atomClass = C::Ord;
    atoms.push_back(std::move(word));
    atoms.push_back(spaceAtom(6 * muUnit));
    Atom argument;
    argument.box = parseArgument(context);
    atoms.push_back(std::move(argument));
    if (name == "pmod")
        atoms.push_back(characterAtom(U')', context, C::Close));
    // These atoms go straight to pack without scripts, so the pending italic corrections are added
    // to their widths first.
    for (Atom& atom : atoms) {
        if (atom.character) {
            atom.box.width += atom.box.italicCorrection;
            atom.character = false;
        }
    }
    Atom atom;
    atom.box = pack(atoms, context);
    return atom;
}

// Sets one argument over or under another. The small one comes first in the source and is read
// first, although the base is what decides the baseline and the class.
MathLayoutBuilder::Atom MathLayoutBuilder::stacked(bool over, const Context& context)
{
    const MathBox script = parseArgument(over ? superscriptContext(context) : subscriptContext(context));
    Context inner = context;
    std::vector<Atom> atoms = parseArgumentAtoms(inner);
    Atom base;
    // A lone atom is used directly because packing would lose its class. An empty argument,
    // several atoms or a bare space are packed into a box with the default Ord class.
    if (atoms.size() == 1 && !atoms.front().space) {
        base = std::move(atoms.front());
        if (base.character) {
            base.box.width += base.box.italicCorrection;
            base.character = false;
        }
    } else {
        base.box = pack(atoms, context);
    }
    // The stacked symbol keeps the class of its base (a relation stays one).
    const MathBox& nucleus = base.box;
    const double width = std::max(nucleus.width, script.width);
    MathBox box;
    box.width = width;
    box.height = nucleus.height;
    box.depth = nucleus.depth;
    box.place(nucleus, (width - nucleus.width) / 2, 0);
    if (over) {
        // The script's baseline clears the base by the larger of the minimum rise and the gap plus
        // the script's own depth. With base height 5, rise 1.1, gap 2 and script depth 0.5, the
        // shift is 5 + 2.5 = 7.5.
        const double shift = nucleus.height
            + std::max(constant(MathFont::Constant::UpperLimitBaselineRiseMin, context),
                constant(MathFont::Constant::UpperLimitGapMin, context) + script.depth);
        box.place(script, (width - script.width) / 2, shift);
        box.height = shift + script.height;
    } else {
        const double shift = nucleus.depth
            + std::max(constant(MathFont::Constant::LowerLimitBaselineDropMin, context),
                constant(MathFont::Constant::LowerLimitGapMin, context) + script.height);
        box.place(script, (width - script.width) / 2, -shift);
        box.depth = shift + script.depth;
    }
    Atom atom;
    // Only relations and binary operators keep their class. Any other base becomes ordinary.
    atom.atomClass = base.atomClass == C::Rel || base.atomClass == C::Bin ? base.atomClass : C::Ord;
    atom.box = std::move(box);
    return atom;
}

MathLayoutBuilder::Atom MathLayoutBuilder::horizontalBrace(bool over, const Context& context)
{
    Context inner = context;
    if (over)
        inner.cramped = true;
    const MathBox content = parseArgument(inner);
    // The brace is asked to match the content's width but may come out wider, in which case the
    // content is centred under or over it.
    const MathBox brace = stretchHorizontal(over ? U'⏞' : U'⏟', content.width, context);
    const double gap = constant(
        over ? MathFont::Constant::OverbarVerticalGap : MathFont::Constant::UnderbarVerticalGap, context);
    const double width = std::max(content.width, brace.width);
    MathBox box;
    box.width = width;
    box.place(content, (width - content.width) / 2, 0);
    if (over) {
        // Adding the brace's depth puts its lowest point, not its baseline, one gap above the
        // content. The lower brace uses its height in the same way.
        const double baseline = content.height + gap + brace.depth;
        box.place(brace, (width - brace.width) / 2, baseline);
        box.height = baseline + brace.height;
        box.depth = content.depth;
    } else {
        const double baseline = -(content.depth + gap + brace.height);
        box.place(brace, (width - brace.width) / 2, baseline);
        box.height = content.height;
        box.depth = brace.depth - baseline;
    }
    Atom atom;
    // The box already includes the brace, so a script attached to it as a limit lands beyond the
    // brace and serves as its label.
    atom.atomClass = C::Op;
    atom.alwaysLimits = true;
    atom.box = std::move(box);
    return atom;
}

MathLayoutBuilder::Atom MathLayoutBuilder::arrowAbove(char32_t arrow, const Context& context)
{
    Context inner = context;
    inner.cramped = true;
    const MathBox content = parseArgument(inner);
    Context small = superscriptContext(context);
    // The arrow is drawn at superscript size, which makes it lighter, but the requested length is
    // absolute and still spans the full content.
    const MathBox shaft = stretchHorizontal(arrow, content.width, small);
    const double gap = constant(MathFont::Constant::OverbarVerticalGap, context);
    const double width = std::max(content.width, shaft.width);
    MathBox box;
    box.width = width;
    box.place(content, (width - content.width) / 2, 0);
    const double baseline = content.height + gap + shaft.depth;
    box.place(shaft, (width - shaft.width) / 2, baseline);
    box.height = baseline + shaft.height;
    box.depth = content.depth;
    Atom atom;
    atom.box = std::move(box);
    return atom;
}

MathLayoutBuilder::Atom MathLayoutBuilder::substack(const Context& context)
{
    skipSpaces();
    expect(Token::Kind::BeginGroup, "{");
    std::vector<MathBox> rows;
    for (;;) {
        // Each row starts from a new copy of the context, so a style change in one row does not
        // carry into the next.
        Context row = context;
        rows.push_back(pack(parseList(row, Stop::Cell), context));
        const Token token = next();
        if (token.kind == Token::Kind::Command && token.command == "\\")
            continue;
        if (token.kind == Token::Kind::EndGroup)
            break;
        fail(QStringLiteral("Malformed \\substack"));
    }
    const double lineHeight = 0.8 * size(context);
    double width = 0;
    for (const MathBox& row : rows)
        width = std::max(width, row.width);
    // Rows a line apart, at least, the first on the baseline of the whole.
    MathBox box;
    box.width = width;
    // A row is stored before the closing brace is examined, so there is a first row even for empty
    // braces.
    box.height = rows.front().height;
    double baseline = 0;
    // Each baseline drops by 0.8 of the size, or by more if the rows would come closer than 0.1 of
    // it. At 10 points, a row 2 deep above one 7 high needs 2 + 7 + 1 = 10 instead of 8. The depth
    // is overwritten on each pass and ends as that of the last row.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0)
            baseline -= std::max(lineHeight, rows[i - 1].depth + rows[i].height + 0.1 * size(context));
        box.place(rows[i], (width - rows[i].width) / 2, baseline);
        box.depth = rows[i].depth - baseline;
    }
    // Centre the stack on the first row's baseline so a lower limit keeps its gap.
    Atom atom;
    atom.box = std::move(box);
    return atom;
}

// Turns a braced length into glue. The number may be negative and may start with a point, as in
// "-.5em", but it must end in a digit and cannot carry a plus sign. After a match the conversion
// to double has valid digits to work on.
MathLayoutBuilder::Atom MathLayoutBuilder::horizontalSpace(const Context& context)
{
    const QString text = readBracedRaw().trimmed();
    static const QRegularExpression pattern(QStringLiteral("^(-?[0-9]*\\.?[0-9]+)\\s*(em|ex|pt|mu|mm|cm|in|px)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        fail(QStringLiteral("Unsupported length %1").arg(text));
    const double value = match.captured(1).toDouble();
    const QString unit = match.captured(2);
    // em, ex and mu scale with the current style, the others are fixed. An ex is taken as 0.43 em,
    // 10 mm gives 28.35 points, and px falls through to the last branch and counts the same as pt.
    double points = 0;
    if (unit == QLatin1String("em"))
        points = value * em(context);
    else if (unit == QLatin1String("ex"))
        points = value * 0.43 * em(context);
    else if (unit == QLatin1String("mu"))
        points = value * mu(context);
    else if (unit == QLatin1String("mm"))
        points = value * 72.0 / 25.4;
    else if (unit == QLatin1String("cm"))
        points = value * 72.0 / 2.54;
    else if (unit == QLatin1String("in"))
        points = value * 72.0;
    else
        points = value;
    // The limit covers negative spaces too and shrinks with the style. At 10 points it is 1000, so
    // 13in (936) passes and 14in (1008) fails.
    if (std::abs(points) > 100 * em(context))
        fail(QStringLiteral("A space is too wide"));
    return spaceAtom(points);
}
