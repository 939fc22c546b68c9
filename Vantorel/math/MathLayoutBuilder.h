#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "math/MathBox.h"
#include "math/MathFont.h"
#include "math/MathSymbols.h"

// Parses LaTeX math and lays it out in one pass, the way TeX turns a math list into boxes.
// Internal to the typesetter; MathTypesetter is its interface. Split over files:
//   MathLayoutBuilder.cpp   — reading tokens, math lists, atoms, scripts, spacing, fonts
//   MathLayoutConstructs.cpp — fractions, radicals, delimiters, accents, arrows, boxes, text
//   MathLayoutArrays.cpp    — matrices, cases, aligned, array
// Failures are thrown as Failure and turned into an error value by the typesetter.
class MathLayoutBuilder {
public:
    struct Failure {
        QString message;
    };

    MathLayoutBuilder(const MathFont& font, const QString& source, double pointSize, bool display);

    // The laid-out formula (with its \tag, if any); throws Failure.
    MathBox build();
    double axisHeight() const;

private:
    enum class Level { Display, Text, Script, ScriptScript };
    enum class Variant { Normal, Roman, Bold, Italic, BoldItalic, Script, Fraktur, DoubleStruck, SansSerif, Monospace };

    struct Context {
        Level level = Level::Text;
        bool cramped = false;
        Variant variant = Variant::Normal;
    };

    struct Token {
        enum class Kind { End, Character, Command, BeginGroup, EndGroup, Superscript, Subscript, Align };
        Kind kind = Kind::End;
        char32_t character = 0;
        std::string command;
        qsizetype start = 0;
    };

    struct Atom {
        MathAtomClass atomClass = MathAtomClass::Ord;
        MathBox box;
        // Glue (\quad, \,): keeps its width and is skipped when classes meet.
        bool space = false;
        // A single glyph of a character with no scripts, its italic correction not yet added.
        bool character = false;
        bool largeOperator = false;
        bool limits = false;
        // Scripts always go over and under (\overbrace, \underbrace), in every style.
        bool alwaysLimits = false;
    };

    // Where a math list stops: the token that ended it is left unread.
    enum class Stop { End, Group, Cell, Delimited };

    class Nesting {
    public:
        explicit Nesting(MathLayoutBuilder& builder);
        ~Nesting();

    private:
        MathLayoutBuilder& m_builder;
    };

    // Tokens.
    Token peek();
    Token next();
    void skipSpaces();
    void expect(Token::Kind kind, const char* what);
    QString readBracedRaw();
    std::optional<QString> readOptionalBracket();
    std::string readEnvironmentName();
    [[noreturn]] void fail(const QString& message) const;

    // Math lists and atoms (MathLayoutBuilder.cpp).
    std::vector<Atom> parseList(Context& context, Stop stop);
    std::optional<Atom> parseNucleus(Context& context, const Token& token);
    Atom attachScripts(Atom nucleus, const Context& context);
    MathBox parseArgument(const Context& context);
    std::vector<Atom> parseArgumentAtoms(Context& context);
    MathBox pack(const std::vector<Atom>& atoms, const Context& context);
    Atom characterAtom(char32_t character, const Context& context, std::optional<MathAtomClass> atomClass = {});
    Atom commandAtom(const std::string& name, Context& context);
    Atom largeOperator(char32_t character, const Context& context, bool limits);
    Atom namedOperator(const QString& text, const Context& context, bool limits);
    Atom spaceAtom(double width);
    MathBox glyphBox(quint32 glyph, double size, char32_t character) const;
    char32_t styledCharacter(char32_t character, Variant variant) const;

    // Constructs (MathLayoutConstructs.cpp).
    Atom fraction(const Context& context, std::optional<Level> forced, bool rule, char32_t left, char32_t right);
    Atom radical(const Context& context);
    Atom leftRight(const Context& context);
    Atom bigDelimiter(const std::string& name, const Context& context);
    Atom accent(char32_t accentCharacter, bool wide, const Context& context);
    Atom overUnderline(bool over, const Context& context);
    Atom extensibleArrow(char32_t arrow, const Context& context);
    Atom boxed(const Context& context);
    Atom textAtom(const QString& text, const Context& context, bool bold, bool italic);
    Atom negated(const Context& context);
    Atom modulo(const std::string& name, const Context& context);
    Atom stacked(bool over, const Context& context);
    Atom horizontalBrace(bool over, const Context& context);
    Atom arrowAbove(char32_t arrow, const Context& context);
    Atom substack(const Context& context);
    Atom horizontalSpace(const Context& context);
    // A glyph assembly (a delimiter or arrow built of pieces) reaching `target` font units: its
    // pieces in order, each one's offset along the stretch, and the whole length.
    struct Assembly {
        std::vector<MathFont::Part> pieces;
        std::vector<double> offsets;
        double length = 0;
    };
    Assembly assemble(
        const std::vector<MathFont::Part>& parts, double target, double overlap, const QString& tooLarge) const;
    MathBox stretchVertical(char32_t character, double total, const Context& context);
    MathBox stretchHorizontal(char32_t character, double width, const Context& context);
    MathBox stretch(char32_t character, double length, bool vertical, const Context& context);
    MathBox delimiterAround(char32_t character, double height, double depth, const Context& context);
    MathBox withDelimiters(const MathBox& inner, char32_t left, char32_t right, const Context& context);
    char32_t readDelimiter();

    // Arrays (MathLayoutArrays.cpp).
    Atom environment(const Context& context);

    // Style arithmetic.
    double size(const Context& context) const;
    double em(const Context& context) const { return size(context); }
    double mu(const Context& context) const { return size(context) / 18.0; }
    double constant(MathFont::Constant constant, const Context& context) const;
    int scriptLevel(const Context& context) const;
    bool isDisplay(const Context& context) const { return context.level == Level::Display; }
    static Context superscriptContext(const Context& context);
    static Context subscriptContext(const Context& context);
    static Context numeratorContext(const Context& context);
    static Context denominatorContext(const Context& context);
    void checkBudget(const MathBox& box) const;

    const MathFont& m_font;
    QString m_source;
    qsizetype m_position = 0;
    double m_pointSize;
    bool m_display;
    int m_depth = 0;
    // MathBox::placedItems() when this builder started.
    quint64 m_workStart = 0;
    std::optional<QString> m_tag;
};
