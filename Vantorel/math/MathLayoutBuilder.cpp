/*
 * Turns a formula's source text into one positioned box, parsing and laying out in the same pass.
 * build() calls parseList(), which peeks at a token, has parseNucleus() make an atom of it and
 * attachScripts() add what follows; pack() then joins a list of atoms into a box, spaced by their
 * classes. Groups and arguments recurse into parseList(), with a Context handed down for level,
 * cramping and variant. The read position, nesting depth and tag are shared by the methods, so
 * arguments must be read in source order. Errors leave through fail(), which throws.
 */
#include "math/MathLayoutBuilder.h"

#include <algorithm>
#include <cmath>

#include "math/MathTypesetter.h"

namespace {

using C = MathAtomClass;

// TeX's space between atom classes, in mu: 0 none, 1 thin, 2 medium, 3 thick; negative
// values are left out in script styles. Rows: the left atom; columns: the right one.
constexpr int kSpacing[8][8] = {
    //           Ord Op  Bin Rel Open Close Punct Inner
    /* Ord   */ {0, 1, -2, -3, 0, 0, 0, -1},
    /* Op    */ {1, 1, 0, -3, 0, 0, 0, -1},
    /* Bin   */ {-2, -2, 0, 0, -2, 0, 0, -2},
    /* Rel   */ {-3, -3, 0, 0, -3, 0, 0, -3},
    /* Open  */ {0, 0, 0, 0, 0, 0, 0, 0},
    /* Close */ {0, 1, -2, -3, 0, 0, 0, -1},
    /* Punct */ {-1, -1, 0, -1, -1, -1, -1, -1},
    /* Inner */ {-1, 1, -2, -3, -1, 0, -1, -1},
};
constexpr double kThinMu = 3;
constexpr double kMediumMu = 4;
constexpr double kThickMu = 5;
// The width of "\ " and "~", an interword space of the text font.
constexpr double kInterwordSpaceEms = 1.0 / 3.0;

bool isLetter(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

// The range includes final sigma, which the mathematical alphabets keep in the same place, so a
// plain offset from alpha works for the whole of it.
bool isGreekLower(char32_t c)
{
    return c >= U'α' && c <= U'ω';
}

// U+03A2 is an unassigned gap among the capitals. The mathematical alphabets use the matching slot
// for another sign, so it must not be shifted along with the letters.
bool isGreekUpper(char32_t c)
{
    return c >= U'Α' && c <= U'Ω' && c != 0x3A2;
}

// Greek lower-case symbol forms that have their own slots among the math italics.
char32_t greekSymbolItalic(char32_t c)
{
    switch (c) {
    case U'∂':
        return 0x1D715;
    case U'ϵ':
        return 0x1D716;
    case U'ϑ':
        return 0x1D717;
    case U'ϰ':
        return 0x1D718;
    case U'ϕ':
        return 0x1D719;
    case U'ϱ':
        return 0x1D71A;
    case U'ϖ':
        return 0x1D71B;
    default:
        return 0;
    }
}

// Expects an ASCII letter, which callers check with isLetter(). Capitals come before small letters
// in ASCII, so one comparison separates them: with the bases 0x1D434 and 0x1D44E, C gives 0x1D436
// and c gives 0x1D450.
char32_t latin(char32_t c, char32_t upperBase, char32_t lowerBase)
{
    return c >= U'a' ? lowerBase + (c - U'a') : upperBase + (c - U'A');
}

// Letters of the mathematical alphabets that Unicode placed among the letter-like symbols.
char32_t alphabetException(char32_t styled)
{
    switch (styled) {
    case 0x1D455:
        return 0x210E;  // italic h
    case 0x1D49D:
        return 0x212C;  // script B
    case 0x1D4A0:
        return 0x2130;
    case 0x1D4A1:
        return 0x2131;
    case 0x1D4A3:
        return 0x210B;
    case 0x1D4A4:
        return 0x2110;
    case 0x1D4A7:
        return 0x2112;
    case 0x1D4A8:
        return 0x2133;
    case 0x1D4AD:
        return 0x211B;
    case 0x1D4BA:
        return 0x212F;
    case 0x1D4BC:
        return 0x210A;
    case 0x1D4C4:
        return 0x2134;
    case 0x1D506:
        return 0x212D;  // fraktur C
    case 0x1D50B:
        return 0x210C;
    case 0x1D50C:
        return 0x2111;
    case 0x1D515:
        return 0x211C;
    case 0x1D51D:
        return 0x2128;
    case 0x1D53A:
        return 0x2102;  // double-struck C
    case 0x1D53F:
        return 0x210D;
    case 0x1D545:
        return 0x2115;
    case 0x1D547:
        return 0x2119;
    case 0x1D548:
        return 0x211A;
    case 0x1D549:
        return 0x211D;
    case 0x1D551:
        return 0x2124;
    default:
        return styled;
    }
}

}  // namespace

// Bounds recursion rather than length. parseList() and parseArgumentAtoms() each hold one of these
// while they run, so a braced argument counts as two levels, and the check throws before the
// recursion goes any deeper.
MathLayoutBuilder::Nesting::Nesting(MathLayoutBuilder& builder)
    : m_builder(builder)
{
    if (++m_builder.m_depth > MathTypesetter::kMaximumNesting)
        m_builder.fail(QStringLiteral("The formula is nested too deeply"));
}

MathLayoutBuilder::Nesting::~Nesting()
{
    --m_builder.m_depth;
}

// placedItems() is a running count that does not start at zero for each builder, so its value is
// noted here and checkBudget() looks at the difference.
MathLayoutBuilder::MathLayoutBuilder(const MathFont& font, const QString& source, double pointSize, bool display)
    : m_font(font)
    , m_source(source)
    , m_pointSize(pointSize)
    , m_display(display)
    , m_workStart(MathBox::placedItems())
{ }

// Must not return: several functions with a result end in a call to this and have no return
// statement after it.
void MathLayoutBuilder::fail(const QString& message) const
{
    throw Failure {message};
}

double MathLayoutBuilder::axisHeight() const
{
    return m_font.constant(MathFont::Constant::AxisHeight) * m_pointSize;
}

MathBox MathLayoutBuilder::build()
{
    if (m_source.size() > MathTypesetter::kMaximumSourceLength)
        fail(QStringLiteral("The formula is too long"));
    Context context;
    context.level = m_display ? Level::Display : Level::Text;
    std::vector<Atom> atoms = parseList(context, Stop::End);
    // Even with Stop::End, parseList() comes back at a closing brace. Looking at the next token
    // here turns such a leftover into an error instead of silently dropping the rest of the
    // source.
    const Token end = peek();
    if (end.kind != Token::Kind::End) {
        if (end.kind == Token::Kind::EndGroup)
            fail(QStringLiteral("Unmatched }"));
        if (end.kind == Token::Kind::Align)
            fail(QStringLiteral("& outside an environment"));
        fail(QStringLiteral("Unexpected \\%1").arg(QString::fromStdString(end.command)));
    }
    // A new context, because a \scriptstyle at the top level has changed the level in context,
    // while the outer spacing follows the style the formula was opened with. A tag is appended
    // last, 2 em to the right and in parentheses, wherever \tag stood in the source.
    Context packing;
    packing.level = m_display ? Level::Display : Level::Text;
    if (m_tag) {
        atoms.push_back(spaceAtom(2 * em(packing)));
        atoms.push_back(textAtom(QLatin1Char('(') + *m_tag + QLatin1Char(')'), packing, false, false));
    }
    MathBox box = pack(atoms, packing);
    checkBudget(box);
    return box;
}

// ---- Tokens -------------------------------------------------------------------------------

void MathLayoutBuilder::skipSpaces()
{
    while (m_position < m_source.size()) {
        const QChar c = m_source.at(m_position);
        // A comment runs up to the newline, which is left for the next turn of the loop to skip as
        // a space.
        if (c == u'%') {
            while (m_position < m_source.size() && m_source.at(m_position) != u'\n')
                ++m_position;
            continue;
        }
        if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
            break;
        ++m_position;
    }
}

// Reads a whole token and then restores the position, so it can fail in the same ways as next(). A
// peeked token still has to be consumed with next().
MathLayoutBuilder::Token MathLayoutBuilder::peek()
{
    const qsizetype saved = m_position;
    Token token = next();
    m_position = saved;
    return token;
}

// Spaces and comments are skipped before token.start is set, so putting m_position back to
// token.start makes the same token come again; parseNucleus() uses this for scripts and primes. At
// the end of the source the token goes back as constructed, with nothing consumed.
MathLayoutBuilder::Token MathLayoutBuilder::next()
{
    skipSpaces();
    Token token;
    token.start = m_position;
    if (m_position >= m_source.size())
        return token;
    const char32_t c = m_source.at(m_position).unicode();
    // Characters above U+FFFF take two QChars, and both are consumed together so that the position
    // never stops in the middle of a pair.
    if (QChar::isHighSurrogate(c) && m_position + 1 < m_source.size()) {
        token.kind = Token::Kind::Character;
        token.character = QChar::surrogateToUcs4(m_source.at(m_position), m_source.at(m_position + 1));
        m_position += 2;
        return token;
    }
    ++m_position;
    switch (c) {
    case U'{':
        token.kind = Token::Kind::BeginGroup;
        return token;
    case U'}':
        token.kind = Token::Kind::EndGroup;
        return token;
    case U'^':
        token.kind = Token::Kind::Superscript;
        return token;
    case U'_':
        token.kind = Token::Kind::Subscript;
        return token;
    case U'&':
        token.kind = Token::Kind::Align;
        return token;
    case U'\\':
        break;
    default:
        token.kind = Token::Kind::Character;
        token.character = c;
        return token;
    }
    if (m_position >= m_source.size())
        fail(QStringLiteral("A backslash ends the formula"));
    token.kind = Token::Kind::Command;
    const QChar first = m_source.at(m_position);
    // A command is a run of ASCII letters, as in \alpha, or one other ASCII character, as in \, or
    // \{. The test against 128 comes before std::isalpha, whose argument must fit an unsigned
    // char. A star joins the name just for operatorname and tag; in \alpha* it is a character of
    // its own.
    if (first.unicode() < 128 && std::isalpha(first.unicode())) {
        while (m_position < m_source.size() && m_source.at(m_position).unicode() < 128
            && std::isalpha(m_source.at(m_position).unicode()))
            token.command += static_cast<char>(m_source.at(m_position++).unicode());
        if (token.command == "operatorname" || token.command == "tag") {
            if (m_position < m_source.size() && m_source.at(m_position) == u'*') {
                token.command += '*';
                ++m_position;
            }
        }
    } else if (first.unicode() < 128) {
        token.command = static_cast<char>(first.unicode());
        ++m_position;
    } else {
        fail(QStringLiteral("A backslash before a non-ASCII character"));
    }
    return token;
}

void MathLayoutBuilder::expect(Token::Kind kind, const char* what)
{
    if (next().kind != kind)
        fail(QStringLiteral("Expected %1").arg(QLatin1String(what)));
}

// The text of a {…} argument as written (for \text, \operatorname, \tag, environment names).
QString MathLayoutBuilder::readBracedRaw()
{
    skipSpaces();
    if (m_position >= m_source.size() || m_source.at(m_position) != u'{')
        fail(QStringLiteral("Expected {"));
    ++m_position;
    int depth = 1;
    QString text;
    while (m_position < m_source.size()) {
        const QChar c = m_source.at(m_position++);
        if (c == u'\\' && m_position < m_source.size()) {
            const QChar escaped = m_source.at(m_position);
            if (QStringLiteral("{}$%&#_ ").contains(escaped)) {
                text += escaped;
                ++m_position;
                continue;
            }
            if (escaped == u'\\') {
                text += u' ';
                ++m_position;
                continue;
            }
            text += c;
            continue;
        }
        if (c == u'{') {
            ++depth;
            continue;
        }
        // The decrement takes place here for inner braces too; the test that follows then drops
        // such a brace without counting it again.
        if (c == u'}' && --depth == 0)
            return text;
        if (c == u'}')
            continue;
        text += c;
    }
    fail(QStringLiteral("Missing }"));
}

// Returns nothing when no bracket follows, though spaces have been skipped by then. A ] inside
// braces does not end the argument: [{a]b}] gives {a]b}. The text is returned as written, with its
// braces and backslashes.
std::optional<QString> MathLayoutBuilder::readOptionalBracket()
{
    skipSpaces();
    if (m_position >= m_source.size() || m_source.at(m_position) != u'[')
        return std::nullopt;
    const qsizetype start = ++m_position;
    int depth = 0;
    while (m_position < m_source.size()) {
        const QChar c = m_source.at(m_position);
        if (c == u'{')
            ++depth;
        else if (c == u'}')
            --depth;
        else if (c == u']' && depth == 0) {
            const QString inside = m_source.mid(start, m_position - start);
            ++m_position;
            return inside;
        }
        ++m_position;
    }
    fail(QStringLiteral("Missing ]"));
}

std::string MathLayoutBuilder::readEnvironmentName()
{
    return readBracedRaw().trimmed().toStdString();
}

// ---- Styles -------------------------------------------------------------------------------

double MathLayoutBuilder::size(const Context& context) const
{
    // Both script sizes are fractions of the full size, not of the enclosing one, so nesting
    // scripts further stops shrinking them at the ScriptScript size.
    switch (context.level) {
    case Level::Script:
        return m_pointSize * m_font.constant(MathFont::Constant::ScriptPercentScaleDown);
    case Level::ScriptScript:
        return m_pointSize * m_font.constant(MathFont::Constant::ScriptScriptPercentScaleDown);
    default:
        return m_pointSize;
    }
}

double MathLayoutBuilder::constant(MathFont::Constant which, const Context& context) const
{
    return m_font.constant(which) * size(context);
}

int MathLayoutBuilder::scriptLevel(const Context& context) const
{
    return context.level == Level::Script ? 1 : context.level == Level::ScriptScript ? 2 : 0;
}

MathLayoutBuilder::Context MathLayoutBuilder::superscriptContext(const Context& context)
{
    Context result = context;
    // Display and Text lead to Script, and both script levels lead to ScriptScript. The comparison
    // needs Display and Text to stay ahead of the script levels in the enumeration.
    result.level = context.level <= Level::Text ? Level::Script : Level::ScriptScript;
    return result;
}

MathLayoutBuilder::Context MathLayoutBuilder::subscriptContext(const Context& context)
{
    Context result = superscriptContext(context);
    result.cramped = true;
    return result;
}

MathLayoutBuilder::Context MathLayoutBuilder::numeratorContext(const Context& context)
{
    Context result = context;
    // Unlike a script, the numerator of a display fraction goes to Text, for which size() gives
    // the same value, so it stays full size; in a text fraction it shrinks to Script.
    result.level = context.level == Level::Display ? Level::Text
        : context.level == Level::Text             ? Level::Script
                                                   : Level::ScriptScript;
    return result;
}

MathLayoutBuilder::Context MathLayoutBuilder::denominatorContext(const Context& context)
{
    Context result = numeratorContext(context);
    result.cramped = true;
    return result;
}

// Checks three things: the items in this box, its extent, and the items placed since the
// constructor ran. The last one also grows when the same marks are placed again into each
// enclosing box, which the item count of a single box does not show. The extent tests are negated
// so that NaN fails them.
void MathLayoutBuilder::checkBudget(const MathBox& box) const
{
    const double limit = MathTypesetter::kMaximumExtentEms * m_pointSize;
    if (static_cast<int>(box.items.size()) > MathTypesetter::kMaximumItems)
        fail(QStringLiteral("The formula is too large"));
    if (!(box.width <= limit) || !(box.height + box.depth <= limit))
        fail(QStringLiteral("The formula is too large"));
    if (MathBox::placedItems() - m_workStart > MathTypesetter::kMaximumWork)
        fail(QStringLiteral("The formula needs too much work"));
}

// ---- Math lists ---------------------------------------------------------------------------

std::vector<MathLayoutBuilder::Atom> MathLayoutBuilder::parseList(Context& context, Stop stop)
{
    Nesting nesting(*this);
    std::vector<Atom> atoms;
    for (;;) {
        const Token token = peek();
        switch (token.kind) {
        case Token::Kind::End:
            return atoms;
        case Token::Kind::EndGroup:
            return atoms;
        case Token::Kind::Align:
            if (stop == Stop::Cell)
                return atoms;
            fail(QStringLiteral("& outside an environment"));
        case Token::Kind::Command:
            if (token.command == "right" || token.command == "middle") {
                if (stop == Stop::Delimited)
                    return atoms;
                fail(QStringLiteral("\\%1 without \\left").arg(QString::fromStdString(token.command)));
            }
            if (token.command == "\\" || token.command == "end") {
                if (stop == Stop::Cell)
                    return atoms;
                fail(token.command == "end" ? QStringLiteral("\\end without \\begin")
                                            : QStringLiteral("A line break outside an environment"));
            }
            break;
        default:
            break;
        }
        next();
        std::optional<Atom> nucleus = parseNucleus(context, token);
        if (!nucleus)
            continue;
        // A space takes no scripts. A ^ after it is met on the next turn of the loop, where it
        // attaches to an empty nucleus.
        if (nucleus->space) {
            atoms.push_back(std::move(*nucleus));
            continue;
        }
        atoms.push_back(attachScripts(std::move(*nucleus), context));
        checkBudget(atoms.back().box);
    }
}

std::optional<MathLayoutBuilder::Atom> MathLayoutBuilder::parseNucleus(Context& context, const Token& token)
{
    switch (token.kind) {
    case Token::Kind::BeginGroup: {
        // The group works on a copy, so a style command inside it ends with the brace. It comes
        // out as one ordinary atom whatever it holds, so {=} gets no relation spacing.
        Context inner = context;
        const std::vector<Atom> atoms = parseList(inner, Stop::Group);
        expect(Token::Kind::EndGroup, "}");
        Atom atom;
        atom.box = pack(atoms, context);
        return atom;
    }
    case Token::Kind::Superscript:
    case Token::Kind::Subscript: {
        // A script with nothing before it attaches to an empty nucleus.
        m_position = token.start;
        return Atom {};
    }
    case Token::Kind::Character: {
        const char32_t c = token.character;
        if (c == U'~')
            return spaceAtom(kInterwordSpaceEms * em(context));
        // The prime is put back so that attachScripts() reads it, this time onto an empty atom.
        if (c == U'\'') {
            m_position = token.start;
            return Atom {};
        }
        if (c == U'$' || c == U'#')
            fail(QStringLiteral("Unexpected %1").arg(QChar(static_cast<ushort>(c))));
        return characterAtom(c, context);
    }
    case Token::Kind::Command: {
        const std::string& name = token.command;
        // Makes no atom; it sets the level in the calling list's context, where it lasts to the
        // end of that list. As an unbraced argument it is refused, since parseArgumentAtoms()
        // needs an atom.
        if (name == "displaystyle" || name == "textstyle" || name == "scriptstyle" || name == "scriptscriptstyle") {
            context.level = name == "displaystyle" ? Level::Display
                : name == "textstyle"              ? Level::Text
                : name == "scriptstyle"            ? Level::Script
                                                   : Level::ScriptScript;
            return std::nullopt;
        }
        if (name == "limits" || name == "nolimits")
            fail(QStringLiteral("\\%1 must follow an operator").arg(QString::fromStdString(name)));
        return commandAtom(name, context);
    }
    default:
        fail(QStringLiteral("Unexpected token"));
    }
}

MathLayoutBuilder::Atom MathLayoutBuilder::spaceAtom(double width)
{
    Atom atom;
    atom.space = true;
    atom.box.width = width;
    return atom;
}

// Reads the scripts, primes and \limits after a nucleus in whatever order they come, then builds
// one box. Primes join the superscript list, so x'^2 sets the prime and the 2 side by side, while
// a prime after ^2 fails as a double superscript. With scripts, the outcome is a new atom that
// takes over the nucleus's class but not its character flag, so the italic correction is not added
// to it later.
MathLayoutBuilder::Atom MathLayoutBuilder::attachScripts(Atom nucleus, const Context& context)
{
    std::vector<Atom> superscript;
    std::optional<MathBox> subscript;
    bool hasSuperscript = false;
    std::optional<bool> limits;
    for (;;) {
        const Token token = peek();
        if (token.kind == Token::Kind::Command && (token.command == "limits" || token.command == "nolimits")) {
            next();
            if (nucleus.atomClass != C::Op)
                fail(QStringLiteral("\\limits must follow an operator"));
            // Accepted before or after the scripts; when several are given, the last one holds.
            limits = token.command == "limits";
            continue;
        }
        if (token.kind == Token::Kind::Character && token.character == U'\'') {
            if (hasSuperscript)
                fail(QStringLiteral("Double superscript"));
            next();
            Context script = superscriptContext(context);
            superscript.push_back(characterAtom(U'′', script, C::Ord));
            continue;
        }
        if (token.kind == Token::Kind::Superscript) {
            next();
            if (hasSuperscript)
                fail(QStringLiteral("Double superscript"));
            hasSuperscript = true;
            Context script = superscriptContext(context);
            std::vector<Atom> atoms = parseArgumentAtoms(script);
            for (Atom& atom : atoms)
                superscript.push_back(std::move(atom));
            continue;
        }
        if (token.kind == Token::Kind::Subscript) {
            next();
            if (subscript)
                fail(QStringLiteral("Double subscript"));
            subscript = parseArgument(subscriptContext(context));
            continue;
        }
        break;
    }
    if (limits)
        nucleus.limits = *limits;
    const bool hasSup = !superscript.empty();
    if (!hasSup && !subscript) {
        // A lone character's width leaves out its italic correction until it is known that no
        // script follows. Clearing the flag keeps the correction from being added a second time.
        if (nucleus.character) {
            nucleus.box.width += nucleus.box.italicCorrection;
            nucleus.character = false;
        }
        return nucleus;
    }
    const Context supContext = superscriptContext(context);
    const std::optional<MathBox> sup = hasSup ? std::optional<MathBox>(pack(superscript, supContext)) : std::nullopt;
    MathBox& base = nucleus.box;
    const double italic = base.italicCorrection;

    Atom result;
    result.atomClass = nucleus.atomClass;
    // An explicit \limits or \nolimits decides for an operator; without one, scripts are stacked
    // if the operator asks for it and the style is display. alwaysLimits goes before both and
    // holds for other classes too.
    const bool stackLimits = nucleus.alwaysLimits
        || (nucleus.atomClass == C::Op && (limits ? *limits : (nucleus.limits && isDisplay(context))));
    if (stackLimits) {
        // Limits above and below, centred, the upper one shifted right by half the italic
        // correction and the lower one left.
        double width = base.width;
        if (sup)
            width = std::max(width, sup->width);
        if (subscript)
            width = std::max(width, subscript->width);
        MathBox box;
        box.width = width;
        box.height = base.height;
        box.depth = base.depth;
        box.place(base, (width - base.width) / 2, 0);
        if (sup) {
            // For a base height of 10, a minimum rise of 1.5, a minimum gap of 1 and a limit depth
            // of 2, the shift is max(1.5, 1 + 2) + 10 = 13. The limit then reaches down to 11,
            // exactly the gap above the base.
            const double shift = std::max(constant(MathFont::Constant::UpperLimitBaselineRiseMin, context),
                                     constant(MathFont::Constant::UpperLimitGapMin, context) + sup->depth)
                + base.height;
            box.place(*sup, (width - sup->width) / 2 + italic / 2, shift);
            box.height = shift + sup->height;
        }
        if (subscript) {
            const double shift = std::max(constant(MathFont::Constant::LowerLimitBaselineDropMin, context),
                                     constant(MathFont::Constant::LowerLimitGapMin, context) + subscript->height)
                + base.depth;
            box.place(*subscript, (width - subscript->width) / 2 - italic / 2, -shift);
            box.depth = shift + subscript->depth;
        }
        result.box = std::move(box);
        return result;
    }

    // Scripts beside the nucleus. A single character takes no baseline drop.
    const Context subContext = subscriptContext(context);
    const bool compound = !base.singleCharacter;
    double supShift = 0;
    double subShift = 0;
    if (sup) {
        supShift = context.cramped ? constant(MathFont::Constant::SuperscriptShiftUpCramped, context)
                                   : constant(MathFont::Constant::SuperscriptShiftUp, context);
        // For a compound base the superscript climbs with its height: a height of 20 and a maximum
        // drop of 4 give a shift of at least 16. A single character relies on the font's fixed
        // shift.
        if (compound)
            supShift = std::max(
                supShift, base.height - constant(MathFont::Constant::SuperscriptBaselineDropMax, supContext));
        supShift = std::max(supShift, sup->depth + constant(MathFont::Constant::SuperscriptBottomMin, context));
    }
    if (subscript) {
        subShift = constant(MathFont::Constant::SubscriptShiftDown, context);
        if (compound)
            subShift = std::max(
                subShift, base.depth + constant(MathFont::Constant::SubscriptBaselineDropMin, subContext));
        // Keeps the subscript's top from rising too far above the baseline: a height of 5 with a
        // limit of 3.5 needs a shift of at least 1.5.
        subShift = std::max(subShift, subscript->height - constant(MathFont::Constant::SubscriptTopMax, context));
    }
    if (sup && subscript) {
        // The gap runs from the superscript's bottom to the subscript's top. Say these lie at 3
        // and 2 and the minimum is 2: the subscript first moves down by 1. If the superscript's
        // bottom may rise to 3.5, both scripts then move up by 0.5, which leaves the gap at 2 and
        // the pair less low.
        const double gap = (supShift - sup->depth) - (subscript->height - subShift);
        const double minimum = constant(MathFont::Constant::SubSuperscriptGapMin, context);
        if (gap < minimum) {
            subShift += minimum - gap;
            const double lift = constant(MathFont::Constant::SuperscriptBottomMaxWithSubscript, context)
                - (supShift - sup->depth);
            if (lift > 0) {
                supShift += lift;
                subShift -= lift;
            }
        }
    }
    // A slanted letter's italic correction moves its superscript right, past the overhang;
    // an operator's (the integral's) moves its subscript left instead, under the overhang.
    const bool isOperator = nucleus.atomClass == C::Op;
    const double baseWidth = base.width + (subscript || isOperator ? 0 : italic);
    MathBox box;
    box.height = base.height;
    box.depth = base.depth;
    box.place(base, 0, 0);
    double width = baseWidth;
    const double afterScript = constant(MathFont::Constant::SpaceAfterScript, context);
    if (sup) {
        // With a base width of 6 and an italic correction of 1, a letter carrying both scripts
        // puts the superscript at 7 and the subscript at 6; an operator puts them at 6 and 5.
        const double x = subscript && !isOperator ? base.width + italic : baseWidth;
        box.place(*sup, x, supShift);
        box.height = std::max(box.height, supShift + sup->height);
        box.depth = std::max(box.depth, sup->depth - supShift);
        width = std::max(width, x + sup->width);
    }
    if (subscript) {
        const double x = isOperator ? base.width - italic : base.width;
        box.place(*subscript, x, -subShift);
        box.depth = std::max(box.depth, subShift + subscript->depth);
        box.height = std::max(box.height, subscript->height - subShift);
        width = std::max(width, x + subscript->width);
    }
    box.width = width + afterScript;
    result.box = std::move(box);
    return result;
}

// Reads one argument: a braced list, or a single token as in x^2, where a command goes on to read
// arguments of its own. No scripts are attached to an unbraced atom, so in x^a_b the subscript
// belongs to x. A prime is refused because parseNucleus() would put it back and return an empty
// atom. Style commands in a braced list change the caller's context.
std::vector<MathLayoutBuilder::Atom> MathLayoutBuilder::parseArgumentAtoms(Context& context)
{
    Nesting nesting(*this);
    const Token token = next();
    switch (token.kind) {
    case Token::Kind::BeginGroup: {
        std::vector<Atom> atoms = parseList(context, Stop::Group);
        expect(Token::Kind::EndGroup, "}");
        return atoms;
    }
    case Token::Kind::Character:
    case Token::Kind::Command: {
        if (token.kind == Token::Kind::Command
            && (token.command == "right" || token.command == "middle" || token.command == "end"
                || token.command == "\\"))
            fail(QStringLiteral("Missing argument"));
        if (token.kind == Token::Kind::Character && token.character == U'\'')
            fail(QStringLiteral("Missing argument"));
        Context inner = context;
        std::optional<Atom> atom = parseNucleus(inner, token);
        if (!atom)
            fail(QStringLiteral("Missing argument"));
        if (atom->character) {
            atom->box.width += atom->box.italicCorrection;
            atom->character = false;
        }
        std::vector<Atom> atoms;
        atoms.push_back(std::move(*atom));
        return atoms;
    }
    default:
        fail(QStringLiteral("Missing argument"));
    }
}

MathBox MathLayoutBuilder::parseArgument(const Context& context)
{
    Context inner = context;
    const std::vector<Atom> atoms = parseArgumentAtoms(inner);
    if (atoms.size() == 1 && !atoms.front().space)
        return atoms.front().box;
    // Packed at the level the argument began with, not the one a style command may have left in
    // inner.
    return pack(atoms, context);
}

// Works in two passes. The first settles the classes, since whether an operator is binary depends
// on the neighbours on both sides; the second places the boxes from left to right. Space atoms are
// passed over when neighbours are compared, so a \, between two atoms adds to their class spacing
// instead of replacing it.
MathBox MathLayoutBuilder::pack(const std::vector<Atom>& atoms, const Context& context)
{
    // Classes first: a binary operator with nothing to bind on its left, or one before a
    // relation, closing or punctuation, becomes ordinary.
    std::vector<C> classes(atoms.size(), C::Ord);
    int previous = -1;
    for (size_t i = 0; i < atoms.size(); ++i) {
        if (atoms[i].space)
            continue;
        C atomClass = atoms[i].atomClass;
        if (atomClass == C::Bin) {
            // In a=-b the minus follows a relation and turns ordinary, so it sits tight against b
            // as a sign; in a-b it stays binary and gets space on both sides.
            const bool startsList = previous < 0;
            if (startsList || classes[previous] == C::Bin || classes[previous] == C::Op || classes[previous] == C::Rel
                || classes[previous] == C::Open || classes[previous] == C::Punct)
                atomClass = C::Ord;
        }
        // This is known just when the next atom arrives: in (a+) the plus is binary at first and
        // is turned back at the closing parenthesis. The check after the loop does the same for an
        // operator that ends the list.
        if ((atomClass == C::Rel || atomClass == C::Close || atomClass == C::Punct) && previous >= 0
            && classes[previous] == C::Bin)
            classes[previous] = C::Ord;
        classes[i] = atomClass;
        previous = static_cast<int>(i);
    }
    if (previous >= 0 && classes[previous] == C::Bin)
        classes[previous] = C::Ord;

    const bool scriptStyle = context.level == Level::Script || context.level == Level::ScriptScript;
    MathBox box;
    double x = 0;
    previous = -1;
    bool any = false;
    for (size_t i = 0; i < atoms.size(); ++i) {
        const Atom& atom = atoms[i];
        if (!atom.space) {
            if (previous >= 0) {
                // The class values index the table directly, so MathAtomClass has to keep the
                // order of its rows. In a=b the entry for Ord and Rel is -3, which adds 5 mu in
                // text style and nothing in a script.
                const int space = kSpacing[static_cast<int>(classes[previous])][static_cast<int>(classes[i])];
                if (space > 0 || (space < 0 && !scriptStyle)) {
                    const int kind = std::abs(space);
                    x += (kind == 1 ? kThinMu : kind == 2 ? kMediumMu : kThickMu) * mu(context);
                }
            }
            previous = static_cast<int>(i);
        }
        box.place(atom.box, x, 0);
        // The first atom that is not a space sets the extents outright instead of being compared
        // with zero, so a box lying wholly above the baseline keeps a negative depth. Spaces do
        // not count once there is such an atom.
        if (!any || !atom.space) {
            box.height = any ? std::max(box.height, atom.box.height) : atom.box.height;
            box.depth = any ? std::max(box.depth, atom.box.depth) : atom.box.depth;
            any = any || !atom.space;
        }
        x += atom.box.width;
    }
    box.width = x;
    if (!any) {
        box.height = 0;
        box.depth = 0;
    }
    // A lone character keeps what scripts and accents need to know about it.
    if (atoms.size() == 1 && !atoms.front().space) {
        box.italicCorrection = atoms.front().box.italicCorrection;
        box.topAccentAttachment = atoms.front().box.topAccentAttachment;
        box.singleCharacter = atoms.front().box.singleCharacter;
    }
    checkBudget(box);
    return box;
}

// ---- Characters and commands --------------------------------------------------------------

char32_t MathLayoutBuilder::styledCharacter(char32_t c, Variant variant) const
{
    const bool letter = isLetter(c);
    const bool digit = c >= U'0' && c <= U'9';
    char32_t styled = c;
    // Letters and digits move to their alphabet by a fixed offset, for instance beta to 0x1D6FC +
    // 1 = 0x1D6FD. Normal and Italic differ just in capital Greek, which Normal leaves upright. A
    // character that its variant has no range for keeps its own code point.
    switch (variant) {
    case Variant::Normal:
    case Variant::Italic:
        if (letter)
            styled = latin(c, 0x1D434, 0x1D44E);
        else if (isGreekLower(c))
            styled = 0x1D6FC + (c - U'α');
        else if (variant == Variant::Italic && isGreekUpper(c))
            styled = 0x1D6E2 + (c - U'Α');
        else if (const char32_t symbol = greekSymbolItalic(c))
            styled = symbol;
        break;
    case Variant::Roman:
        break;
    case Variant::Bold:
        if (letter)
            styled = latin(c, 0x1D400, 0x1D41A);
        else if (digit)
            styled = 0x1D7CE + (c - U'0');
        else if (isGreekUpper(c))
            styled = 0x1D6A8 + (c - U'Α');
        else if (isGreekLower(c))
            styled = 0x1D6C2 + (c - U'α');
        break;
    // Unicode has no bold italic digits, so digits take the upright bold ones that Bold uses.
    case Variant::BoldItalic:
        if (letter)
            styled = latin(c, 0x1D468, 0x1D482);
        else if (digit)
            styled = 0x1D7CE + (c - U'0');
        else if (isGreekUpper(c))
            styled = 0x1D71C + (c - U'Α');
        else if (isGreekLower(c))
            styled = 0x1D736 + (c - U'α');
        break;
    case Variant::Script:
        if (letter)
            styled = latin(c, 0x1D49C, 0x1D4B6);
        break;
    case Variant::Fraktur:
        if (letter)
            styled = latin(c, 0x1D504, 0x1D51E);
        break;
    case Variant::DoubleStruck:
        if (letter)
            styled = latin(c, 0x1D538, 0x1D552);
        else if (digit)
            styled = 0x1D7D8 + (c - U'0');
        break;
    case Variant::SansSerif:
        if (letter)
            styled = latin(c, 0x1D5A0, 0x1D5BA);
        else if (digit)
            styled = 0x1D7E2 + (c - U'0');
        break;
    case Variant::Monospace:
        if (letter)
            styled = latin(c, 0x1D670, 0x1D68A);
        else if (digit)
            styled = 0x1D7F6 + (c - U'0');
        break;
    }
    // The exceptions have to be resolved before the font is asked, since the computed slot may be
    // a reserved one. If the font lacks the styled form, the plain character is returned.
    styled = alphabetException(styled);
    return m_font.glyph(styled) ? styled : c;
}

// Scales the font's em-based metrics to glyphSize. Passing 0 as the character marks a glyph picked
// for its size: the box does not count as a single character and its item is flagged as stretched.
MathBox MathLayoutBuilder::glyphBox(quint32 glyph, double glyphSize, char32_t character) const
{
    const MathFont::GlyphMetrics metrics = m_font.metrics(glyph);
    MathBox box;
    box.width = metrics.advance * glyphSize;
    box.height = metrics.height * glyphSize;
    box.depth = metrics.depth * glyphSize;
    box.italicCorrection = metrics.italicCorrection * glyphSize;
    box.topAccentAttachment = metrics.topAccentAttachment * glyphSize;
    box.singleCharacter = character != 0;
    MathPaintItem item;
    item.kind = MathPaintItem::Kind::Glyph;
    item.size = glyphSize;
    item.glyph = glyph;
    item.character = character;
    item.stretched = character == 0;
    box.items.push_back(item);
    return box;
}

// The ASCII hyphen and asterisk are replaced first, so that both the class lookup and the glyph
// lookup see the math signs. A class passed in goes before the looked-up one. The atom is returned
// with its character flag set and its italic correction not yet in the width; whoever takes it has
// to settle that, as attachScripts() does.
MathLayoutBuilder::Atom MathLayoutBuilder::characterAtom(
    char32_t character, const Context& context, std::optional<MathAtomClass> atomClass)
{
    char32_t c = character;
    if (c == U'-')
        c = U'−';
    else if (c == U'*')
        c = U'∗';
    Atom atom;
    atom.atomClass = atomClass ? *atomClass : MathSymbols::characterClass(c);
    const char32_t styled = styledCharacter(c, context.variant);
    const quint32 glyph = m_font.glyph(styled, scriptLevel(context));
    if (glyph == 0) {
        // Not in the math font: set it in the text font, which falls back to other fonts.
        Atom text = textAtom(QString::fromUcs4(&c, 1), context, false, false);
        // Carries the class over, so a relation set in the text font still gets the spacing of a
        // relation.
        text.atomClass = atom.atomClass;
        return text;
    }
    atom.box = glyphBox(glyph, size(context), styled);
    atom.character = true;
    return atom;
}

MathLayoutBuilder::Atom MathLayoutBuilder::largeOperator(char32_t character, const Context& context, bool limits)
{
    Atom atom;
    atom.atomClass = C::Op;
    atom.largeOperator = true;
    atom.limits = limits;
    quint32 glyph = m_font.glyph(character, scriptLevel(context));
    if (glyph == 0)
        fail(QStringLiteral("The math font has no operator U+%1").arg(static_cast<uint>(character), 4, 16));
    MathBox box;
    if (isDisplay(context)) {
        const double minimum = m_font.constant(MathFont::Constant::DisplayOperatorMinHeight);
        const std::vector<MathFont::Variant> variants = m_font.variants(glyph, true);
        // Variants come smallest first, so the loop stops at the first that is tall enough: with
        // 1.0, 1.4 and 2.0 and a minimum of 1.3 it takes 1.4. If none reaches the minimum, the
        // largest is left in glyph. Both sides are in ems, so no size enters the comparison.
        for (const MathFont::Variant& variant : variants) {
            glyph = variant.glyph;
            if (variant.advance >= minimum)
                break;
        }
        box = glyphBox(glyph, size(context), 0);
    } else {
        box = glyphBox(glyph, size(context), character);
    }
    // Scripts on an operator follow the rules of boxes, with the baseline drops.
    box.singleCharacter = false;
    // Large operators sit centred on the math axis.
    const double axis = constant(MathFont::Constant::AxisHeight, context);
    // For a height of 8, a depth of 2 and the axis at 2.5, the centre lies at 3, so the box is
    // shifted by -0.5.
    box.raise(axis - (box.height - box.depth) / 2);
    atom.box = std::move(box);
    return atom;
}

// Letters are set upright and forced to Ord, so pack() puts no space between them, while the
// operator class of the whole gives the space around the name. Clearing singleCharacter makes
// scripts follow the rules for boxes even if the name is one letter long.
MathLayoutBuilder::Atom MathLayoutBuilder::namedOperator(const QString& text, const Context& context, bool limits)
{
    Context upright = context;
    upright.variant = Variant::Roman;
    std::vector<Atom> atoms;
    for (const char32_t c : text.toUcs4()) {
        if (c == U' ')
            continue;
        atoms.push_back(characterAtom(c, upright, C::Ord));
    }
    Atom atom;
    atom.atomClass = C::Op;
    atom.limits = limits;
    atom.box = pack(atoms, upright);
    atom.box.singleCharacter = false;
    return atom;
}

// Looks in the symbol and function tables first and then compares names; a branch that takes
// arguments reads them from the source at the current position. A name that matches nothing falls
// through to the failure at the end.
MathLayoutBuilder::Atom MathLayoutBuilder::commandAtom(const std::string& name, Context& context)
{
    // These arrows stand for words: TeX sets them with an extra thick space on each side.
    if (name == "implies" || name == "impliedby" || name == "iff") {
        // The pointer is used without a test, so these three names have to stay in the symbol
        // table.
        const MathSymbols::Symbol* symbol = MathSymbols::symbol(name);
        Atom atom = characterAtom(symbol->character, context, symbol->atomClass);
        atom.character = false;
        const double padding = kThickMu * mu(context);
        MathBox padded;
        // The italic correction goes into the width here, and the character flag was cleared above
        // so that attachScripts() does not add it again.
        padded.width = atom.box.width + atom.box.italicCorrection + 2 * padding;
        padded.height = atom.box.height;
        padded.depth = atom.box.depth;
        padded.place(atom.box, padding, 0);
        atom.box = std::move(padded);
        return atom;
    }
    if (const MathSymbols::Symbol* symbol = MathSymbols::symbol(name)) {
        if (symbol->largeOperator)
            return largeOperator(symbol->character, context, symbol->limits);
        return characterAtom(symbol->character, context, symbol->atomClass);
    }
    if (const MathSymbols::NamedFunction* function = MathSymbols::namedFunction(name))
        return namedOperator(QString::fromLatin1(function->text), context, function->limits);

    // Spacing.
    const double muUnit = mu(context);
    if (name == "," || name == "thinspace")
        return spaceAtom(kThinMu * muUnit);
    if (name == ":" || name == "medspace" || name == ">")
        return spaceAtom(kMediumMu * muUnit);
    if (name == ";" || name == "thickspace")
        return spaceAtom(kThickMu * muUnit);
    if (name == "!" || name == "negthinspace")
        return spaceAtom(-kThinMu * muUnit);
    if (name == " ")
        return spaceAtom(kInterwordSpaceEms * em(context));
    if (name == "enspace")
        return spaceAtom(0.5 * em(context));
    if (name == "quad")
        return spaceAtom(em(context));
    if (name == "qquad")
        return spaceAtom(2 * em(context));

    // Fractions.
    if (name == "frac" || name == "cfrac")
        return fraction(context, name == "cfrac" ? std::optional(Level::Display) : std::nullopt, true, 0, 0);
    if (name == "dfrac")
        return fraction(context, Level::Display, true, 0, 0);
    if (name == "tfrac")
        return fraction(context, Level::Text, true, 0, 0);
    if (name == "binom")
        return fraction(context, std::nullopt, false, U'(', U')');
    if (name == "dbinom")
        return fraction(context, Level::Display, false, U'(', U')');
    if (name == "tbinom")
        return fraction(context, Level::Text, false, U'(', U')');
    if (name == "sqrt")
        return radical(context);
    if (name == "left")
        return leftRight(context);
    // Matches by prefix. A symbol such as bigcup begins the same way, so it has to be found by the
    // table lookup above, which must stay ahead of this test.
    if (name.rfind("big", 0) == 0 || name.rfind("Big", 0) == 0)
        return bigDelimiter(name, context);

    // Accents.
    struct AccentCommand {
        const char* name;
        char32_t character;
        bool wide;
    };
    static const AccentCommand kAccents[] = {
        {"hat", 0x0302, false},
        {"widehat", 0x0302, true},
        {"tilde", 0x0303, false},
        {"widetilde", 0x0303, true},
        {"bar", 0x0304, false},
        {"vec", 0x20D7, false},
        {"dot", 0x0307, false},
        {"ddot", 0x0308, false},
        {"check", 0x030C, false},
        {"breve", 0x0306, false},
        {"acute", 0x0301, false},
        {"grave", 0x0300, false},
        {"mathring", 0x030A, false},
    };
    for (const AccentCommand& command : kAccents) {
        if (name == command.name)
            return accent(command.character, command.wide, context);
    }
    if (name == "overline" || name == "underline")
        return overUnderline(name == "overline", context);

    // Text and fonts.
    if (name == "text" || name == "textrm" || name == "mbox" || name == "textsf" || name == "texttt")
        return textAtom(readBracedRaw(), context, false, false);
    if (name == "textbf")
        return textAtom(readBracedRaw(), context, true, false);
    if (name == "textit")
        return textAtom(readBracedRaw(), context, false, true);
    struct FontCommand {
        const char* name;
        Variant variant;
    };
    static const FontCommand kFonts[] = {
        {"mathrm", Variant::Roman},
        {"mathbf", Variant::Bold},
        {"mathit", Variant::Italic},
        {"mathcal", Variant::Script},
        {"mathscr", Variant::Script},
        {"mathbb", Variant::DoubleStruck},
        {"mathfrak", Variant::Fraktur},
        {"mathsf", Variant::SansSerif},
        {"mathtt", Variant::Monospace},
        {"boldsymbol", Variant::BoldItalic},
        {"bm", Variant::BoldItalic},
    };
    for (const FontCommand& command : kFonts) {
        if (name == command.name) {
            Context styled = context;
            styled.variant = command.variant;
            Atom atom;
            std::vector<Atom> atoms = parseArgumentAtoms(styled);
            // A single atom is passed on whole and keeps its class, so \mathbf{+} is still spaced
            // as an operator. Several atoms are packed into one ordinary atom.
            if (atoms.size() == 1) {
                atom = std::move(atoms.front());
                if (atom.character) {
                    atom.box.width += atom.box.italicCorrection;
                    atom.character = false;
                }
            } else {
                atom.box = pack(atoms, styled);
            }
            return atom;
        }
    }
    if (name == "operatorname" || name == "operatorname*") {
        Context upright = context;
        upright.variant = Variant::Roman;
        Atom atom;
        atom.atomClass = C::Op;
        // The starred form lets attachScripts() stack its scripts above and below in display
        // style.
        atom.limits = name == "operatorname*";
        std::vector<Atom> atoms = parseArgumentAtoms(upright);
        // Letters of a name sit close: no spacing between its atoms' classes.
        for (Atom& part : atoms) {
            // Space atoms are left alone, so the thin space in \operatorname{arg\,max} still
            // shows.
            if (!part.space)
                part.atomClass = C::Ord;
        }
        atom.box = pack(atoms, upright);
        return atom;
    }
    struct ClassCommand {
        const char* name;
        MathAtomClass atomClass;
    };
    static const ClassCommand kClasses[] = {
        {"mathord", C::Ord},
        {"mathop", C::Op},
        {"mathbin", C::Bin},
        {"mathrel", C::Rel},
        {"mathopen", C::Open},
        {"mathclose", C::Close},
        {"mathpunct", C::Punct},
        {"mathinner", C::Inner},
    };
    for (const ClassCommand& command : kClasses) {
        if (name == command.name) {
            // The classes inside the argument settle the spacing within its box; outside, just the
            // class named here counts. Between two ordinary atoms in text style, \mathbin{R} gets
            // 4 mu on each side.
            Atom atom;
            atom.atomClass = command.atomClass;
            atom.box = parseArgument(context);
            return atom;
        }
    }

    if (name == "xrightarrow")
        return extensibleArrow(U'→', context);
    if (name == "xleftarrow")
        return extensibleArrow(U'←', context);
    if (name == "boxed")
        return boxed(context);
    if (name == "not")
        return negated(context);
    if (name == "tag" || name == "tag*") {
        // The text is stored for build(), which sets it after the whole formula; an atom of no
        // width stands in its place in the list.
        if (m_tag)
            fail(QStringLiteral("Two \\tag"));
        m_tag = readBracedRaw();
        return spaceAtom(0);
    }
    if (name == "begin")
        return environment(context);
    if (name == "pmod" || name == "bmod" || name == "mod")
        return modulo(name, context);
    if (name == "overset" || name == "stackrel" || name == "underset")
        return stacked(name != "underset", context);
    if (name == "overbrace" || name == "underbrace")
        return horizontalBrace(name == "overbrace", context);
    if (name == "overrightarrow")
        return arrowAbove(U'→', context);
    if (name == "overleftarrow")
        return arrowAbove(U'←', context);
    if (name == "substack")
        return substack(context);
    if (name == "hspace")
        return horizontalSpace(context);
    // Equation numbering and labels mean nothing in an answer.
    if (name == "notag" || name == "nonumber")
        return spaceAtom(0);
    // The argument has to be read even though it is dropped, or its text would be typeset as part
    // of the formula.
    if (name == "label") {
        readBracedRaw();
        return spaceAtom(0);
    }
    // environment() consumes \hline itself at the start of a row, so one that gets here stands
    // somewhere else, such as after the contents of a cell.
    if (name == "hline")
        fail(QStringLiteral("\\hline outside an array"));
    fail(QStringLiteral("Unknown command \\%1").arg(QString::fromStdString(name)));
}
