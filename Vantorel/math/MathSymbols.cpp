/*
 * Turns what is typed in a LaTeX formula into characters and atom classes by looking it up in
 * constant tables. Commands that stand for one character go through a hash map built on the first
 * lookup, while named functions and delimiters are found by a linear scan and plain characters by
 * a switch. The lookups return plain values or pointers into static storage, so a caller owns
 * nothing. Two more functions flatten the tables, together with names that have no lookup here,
 * into the lists of supported commands and environments.
 */
#include "math/MathSymbols.h"

#include <string>
#include <unordered_map>

namespace {

using C = MathAtomClass;
using Symbol = MathSymbols::Symbol;

// One row of kSymbols. What a row leaves out takes the defaults of Symbol, so {U'α'} is an Ord
// atom and no large operator, while {U'∫', C::Op, true, false} grows in display style but does not
// stack its scripts.
struct Entry {
    // Without the backslash, and case counts: "gamma" and "Gamma" are two rows.
    const char* name;
    Symbol symbol;
};

// Commands that stand for one character.
const Entry kSymbols[] = {
    // Greek, lower case (italic as in TeX) and upper case (upright).
    {"alpha", {U'α'}},
    {"beta", {U'β'}},
    {"gamma", {U'γ'}},
    {"delta", {U'δ'}},
    {"epsilon", {U'ϵ'}},
    {"varepsilon", {U'ε'}},
    {"zeta", {U'ζ'}},
    {"eta", {U'η'}},
    {"theta", {U'θ'}},
    {"vartheta", {U'ϑ'}},
    {"iota", {U'ι'}},
    {"kappa", {U'κ'}},
    {"varkappa", {U'ϰ'}},
    {"lambda", {U'λ'}},
    {"mu", {U'μ'}},
    {"nu", {U'ν'}},
    {"xi", {U'ξ'}},
    {"omicron", {U'ο'}},
    {"pi", {U'π'}},
    {"varpi", {U'ϖ'}},
    {"rho", {U'ρ'}},
    {"varrho", {U'ϱ'}},
    {"sigma", {U'σ'}},
    {"varsigma", {U'ς'}},
    {"tau", {U'τ'}},
    {"upsilon", {U'υ'}},
    {"phi", {U'ϕ'}},
    {"varphi", {U'φ'}},
    {"chi", {U'χ'}},
    {"psi", {U'ψ'}},
    {"omega", {U'ω'}},
    {"Gamma", {U'Γ'}},
    {"Delta", {U'Δ'}},
    {"Theta", {U'Θ'}},
    {"Lambda", {U'Λ'}},
    {"Xi", {U'Ξ'}},
    {"Pi", {U'Π'}},
    {"Sigma", {U'Σ'}},
    {"Upsilon", {U'Υ'}},
    {"Phi", {U'Φ'}},
    {"Psi", {U'Ψ'}},
    {"Omega", {U'Ω'}},
    // Letter-like symbols and other ordinary symbols.
    {"infty", {U'∞'}},
    {"nabla", {U'∇'}},
    {"partial", {U'∂'}},
    {"forall", {U'∀'}},
    {"exists", {U'∃'}},
    {"nexists", {U'∄'}},
    {"emptyset", {U'∅'}},
    {"varnothing", {U'⌀'}},
    {"neg", {U'¬'}},
    {"lnot", {U'¬'}},
    {"hbar", {U'ℏ'}},
    {"ell", {U'ℓ'}},
    {"Re", {U'ℜ'}},
    {"Im", {U'ℑ'}},
    {"aleph", {U'ℵ'}},
    {"wp", {U'℘'}},
    {"angle", {U'∠'}},
    {"triangle", {U'△'}},
    {"prime", {U'′'}},
    {"top", {U'⊤'}},
    {"bot", {U'⊥'}},
    {"surd", {U'√'}},
    {"square", {U'□'}},
    {"Box", {U'□'}},
    {"blacksquare", {U'■'}},
    {"checkmark", {U'✓'}},
    {"dagger", {U'†'}},
    {"ddagger", {U'‡'}},
    {"S", {U'§'}},
    {"P", {U'¶'}},
    {"degree", {U'°'}},
    {"imath", {U'ı'}},
    {"jmath", {U'ȷ'}},
    {"flat", {U'♭'}},
    {"natural", {U'♮'}},
    {"sharp", {U'♯'}},
    {"clubsuit", {U'♣'}},
    {"diamondsuit", {U'♢'}},
    {"heartsuit", {U'♡'}},
    {"spadesuit", {U'♠'}},
    {"therefore", {U'∴', C::Rel}},
    {"because", {U'∵', C::Rel}},
    {"ldots", {U'…', C::Inner}},
    {"dots", {U'…', C::Inner}},
    {"cdots", {U'⋯', C::Inner}},
    {"dotsb", {U'⋯', C::Inner}},
    {"dotsc", {U'…', C::Inner}},
    {"vdots", {U'⋮'}},
    {"ddots", {U'⋱', C::Inner}},
    {"{", {U'{', C::Open}},
    {"}", {U'}', C::Close}},
    {"lbrace", {U'{', C::Open}},
    {"rbrace", {U'}', C::Close}},
    {"#", {U'#'}},
    {"$", {U'$'}},
    {"%", {U'%'}},
    {"&", {U'&'}},
    {"_", {U'_'}},
    {"|", {U'‖'}},
    {"backslash", {U'\\'}},
    {"vert", {U'|'}},
    {"Vert", {U'‖'}},
    {"lvert", {U'|', C::Open}},
    {"rvert", {U'|', C::Close}},
    {"lVert", {U'‖', C::Open}},
    {"rVert", {U'‖', C::Close}},
    {"langle", {U'⟨', C::Open}},
    {"rangle", {U'⟩', C::Close}},
    {"lfloor", {U'⌊', C::Open}},
    {"rfloor", {U'⌋', C::Close}},
    {"lceil", {U'⌈', C::Open}},
    {"rceil", {U'⌉', C::Close}},
    {"lbrack", {U'[', C::Open}},
    {"rbrack", {U']', C::Close}},
    // Binary operators.
    {"pm", {U'±', C::Bin}},
    {"mp", {U'∓', C::Bin}},
    {"times", {U'×', C::Bin}},
    {"div", {U'÷', C::Bin}},
    {"cdot", {U'⋅', C::Bin}},
    {"ast", {U'∗', C::Bin}},
    {"star", {U'⋆', C::Bin}},
    {"circ", {U'∘', C::Bin}},
    {"bullet", {U'∙', C::Bin}},
    {"cup", {U'∪', C::Bin}},
    {"cap", {U'∩', C::Bin}},
    {"wedge", {U'∧', C::Bin}},
    {"land", {U'∧', C::Bin}},
    {"vee", {U'∨', C::Bin}},
    {"lor", {U'∨', C::Bin}},
    {"oplus", {U'⊕', C::Bin}},
    {"ominus", {U'⊖', C::Bin}},
    {"otimes", {U'⊗', C::Bin}},
    {"oslash", {U'⊘', C::Bin}},
    {"odot", {U'⊙', C::Bin}},
    {"setminus", {U'∖', C::Bin}},
    {"sqcup", {U'⊔', C::Bin}},
    {"sqcap", {U'⊓', C::Bin}},
    {"uplus", {U'⊎', C::Bin}},
    {"wr", {U'≀', C::Bin}},
    {"diamond", {U'⋄', C::Bin}},
    {"bigtriangleup", {U'△', C::Bin}},
    {"bigtriangledown", {U'▽', C::Bin}},
    {"amalg", {U'⨿', C::Bin}},
    // Relations and arrows.
    {"leq", {U'≤', C::Rel}},
    {"le", {U'≤', C::Rel}},
    {"geq", {U'≥', C::Rel}},
    {"ge", {U'≥', C::Rel}},
    {"leqslant", {U'⩽', C::Rel}},
    {"geqslant", {U'⩾', C::Rel}},
    {"neq", {U'≠', C::Rel}},
    {"ne", {U'≠', C::Rel}},
    {"approx", {U'≈', C::Rel}},
    {"equiv", {U'≡', C::Rel}},
    {"sim", {U'∼', C::Rel}},
    {"simeq", {U'≃', C::Rel}},
    {"cong", {U'≅', C::Rel}},
    {"propto", {U'∝', C::Rel}},
    {"in", {U'∈', C::Rel}},
    {"notin", {U'∉', C::Rel}},
    {"ni", {U'∋', C::Rel}},
    {"subset", {U'⊂', C::Rel}},
    {"supset", {U'⊃', C::Rel}},
    {"subseteq", {U'⊆', C::Rel}},
    {"supseteq", {U'⊇', C::Rel}},
    {"subsetneq", {U'⊊', C::Rel}},
    {"supsetneq", {U'⊋', C::Rel}},
    {"ll", {U'≪', C::Rel}},
    {"gg", {U'≫', C::Rel}},
    {"perp", {U'⊥', C::Rel}},
    {"parallel", {U'∥', C::Rel}},
    {"mid", {U'∣', C::Rel}},
    {"nmid", {U'∤', C::Rel}},
    {"models", {U'⊨', C::Rel}},
    {"vdash", {U'⊢', C::Rel}},
    {"dashv", {U'⊣', C::Rel}},
    {"coloneqq", {U'≔', C::Rel}},
    {"doteq", {U'≐', C::Rel}},
    {"prec", {U'≺', C::Rel}},
    {"succ", {U'≻', C::Rel}},
    {"preceq", {U'⪯', C::Rel}},
    {"succeq", {U'⪰', C::Rel}},
    {"asymp", {U'≍', C::Rel}},
    {"approxeq", {U'≊', C::Rel}},
    {"lesssim", {U'≲', C::Rel}},
    {"gtrsim", {U'≳', C::Rel}},
    {"triangleq", {U'≜', C::Rel}},
    {"sqsubseteq", {U'⊑', C::Rel}},
    {"to", {U'→', C::Rel}},
    {"rightarrow", {U'→', C::Rel}},
    {"leftarrow", {U'←', C::Rel}},
    {"gets", {U'←', C::Rel}},
    {"leftrightarrow", {U'↔', C::Rel}},
    {"Rightarrow", {U'⇒', C::Rel}},
    {"Leftarrow", {U'⇐', C::Rel}},
    {"Leftrightarrow", {U'⇔', C::Rel}},
    {"implies", {U'⟹', C::Rel}},
    {"impliedby", {U'⟸', C::Rel}},
    {"iff", {U'⟺', C::Rel}},
    {"mapsto", {U'↦', C::Rel}},
    {"longmapsto", {U'⟼', C::Rel}},
    {"longrightarrow", {U'⟶', C::Rel}},
    {"longleftarrow", {U'⟵', C::Rel}},
    {"longleftrightarrow", {U'⟷', C::Rel}},
    {"Longrightarrow", {U'⟹', C::Rel}},
    {"Longleftarrow", {U'⟸', C::Rel}},
    {"Longleftrightarrow", {U'⟺', C::Rel}},
    {"uparrow", {U'↑', C::Rel}},
    {"downarrow", {U'↓', C::Rel}},
    {"updownarrow", {U'↕', C::Rel}},
    {"Uparrow", {U'⇑', C::Rel}},
    {"Downarrow", {U'⇓', C::Rel}},
    {"nearrow", {U'↗', C::Rel}},
    {"searrow", {U'↘', C::Rel}},
    {"swarrow", {U'↙', C::Rel}},
    {"nwarrow", {U'↖', C::Rel}},
    {"hookrightarrow", {U'↪', C::Rel}},
    {"hookleftarrow", {U'↩', C::Rel}},
    {"rightleftharpoons", {U'⇌', C::Rel}},
    {"rightharpoonup", {U'⇀', C::Rel}},
    {"leftharpoonup", {U'↼', C::Rel}},
    {"leadsto", {U'⇝', C::Rel}},
    // Punctuation.
    {"colon", {U':', C::Punct}},
    // Large operators.
    {"sum", {U'∑', C::Op, true, true}},
    {"prod", {U'∏', C::Op, true, true}},
    {"coprod", {U'∐', C::Op, true, true}},
    {"bigcup", {U'⋃', C::Op, true, true}},
    {"bigcap", {U'⋂', C::Op, true, true}},
    {"bigoplus", {U'⨁', C::Op, true, true}},
    {"bigotimes", {U'⨂', C::Op, true, true}},
    {"bigodot", {U'⨀', C::Op, true, true}},
    {"bigvee", {U'⋁', C::Op, true, true}},
    {"bigwedge", {U'⋀', C::Op, true, true}},
    {"bigsqcup", {U'⨆', C::Op, true, true}},
    {"biguplus", {U'⨄', C::Op, true, true}},
    {"int", {U'∫', C::Op, true, false}},
    {"iint", {U'∬', C::Op, true, false}},
    {"iiint", {U'∭', C::Op, true, false}},
    {"oint", {U'∮', C::Op, true, false}},
    {"oiint", {U'∯', C::Op, true, false}},
};

// A row with only a name has limits false, so \sin does not stack its scripts while \lim does.
// These names are not in kSymbols: symbol("sin") is null and only namedFunction("sin") finds the
// row.
const MathSymbols::NamedFunction kFunctions[] = {
    {"sin"},
    {"cos"},
    {"tan"},
    {"cot"},
    {"sec"},
    {"csc"},
    {"sinh"},
    {"cosh"},
    {"tanh"},
    {"coth"},
    {"arcsin"},
    {"arccos"},
    {"arctan"},
    {"log"},
    {"ln"},
    {"lg"},
    {"exp"},
    {"arg"},
    {"deg"},
    {"dim"},
    {"hom"},
    {"ker"},
    {"lim", true},
    {"liminf", true},
    {"limsup", true},
    {"max", true},
    {"min", true},
    {"sup", true},
    {"inf", true},
    {"det", true},
    {"gcd", true},
    {"Pr", true},
    {"argmax", true},
    {"argmin", true},
};

// Commands the parser itself handles (structure, fonts, spacing, styles).
const char* const kStructuralCommands[] = {
    "frac",
    "dfrac",
    "tfrac",
    "cfrac",
    "binom",
    "dbinom",
    "tbinom",
    "sqrt",
    "left",
    "right",
    "middle",
    "big",
    "Big",
    "bigg",
    "Bigg",
    "bigl",
    "Bigl",
    "biggl",
    "Biggl",
    "bigr",
    "Bigr",
    "biggr",
    "Biggr",
    "bigm",
    "Bigm",
    "biggm",
    "Biggm",
    "hat",
    "widehat",
    "bar",
    "overline",
    "underline",
    "vec",
    "dot",
    "ddot",
    "tilde",
    "widetilde",
    "check",
    "breve",
    "acute",
    "grave",
    "mathring",
    "text",
    "textrm",
    "textbf",
    "textit",
    "textsf",
    "texttt",
    "mbox",
    "mathrm",
    "mathbf",
    "mathit",
    "mathcal",
    "mathscr",
    "mathbb",
    "mathsf",
    "mathtt",
    "mathfrak",
    "boldsymbol",
    "bm",
    "operatorname",
    "operatorname*",
    "xrightarrow",
    "xleftarrow",
    "boxed",
    "tag",
    "tag*",
    ",",
    ":",
    ";",
    "!",
    " ",
    "quad",
    "qquad",
    "thinspace",
    "medspace",
    "thickspace",
    "negthinspace",
    "enspace",
    "displaystyle",
    "textstyle",
    "scriptstyle",
    "scriptscriptstyle",
    "limits",
    "nolimits",
    "begin",
    "end",
    "mathop",
    "mathbin",
    "mathrel",
    "mathord",
    "mathopen",
    "mathclose",
    "mathpunct",
    "mathinner",
    "\\",
    "hline",
    "not",
};

// Names as they stand between the braces of \begin, hence no backslash. A starred form needs a row
// of its own, since "align*" is not derived from "align". The table only feeds environments(): a
// new row announces an environment but does not lay it out.
const char* const kEnvironments[] = {
    "matrix",
    "pmatrix",
    "bmatrix",
    "Bmatrix",
    "vmatrix",
    "Vmatrix",
    "smallmatrix",
    "cases",
    "aligned",
    "align",
    "align*",
    "alignedat",
    "gathered",
    "gather",
    "gather*",
    "split",
    "array",
};

// The map behind symbol(). It lives in a function so that it is built when first asked for, not
// during static initialisation, where another file's initialiser could run before it.
const std::unordered_map<std::string, Symbol>& symbolTable()
{
    // The language runs this initialiser once even when several threads arrive together, and the
    // map is const afterwards, so concurrent lookups need no lock.
    static const auto table = [] {
        std::unordered_map<std::string, Symbol> map;
        // emplace leaves an existing key alone, so of two rows with one name the first would win.
        // Different names may share a character, as "le" and "leq" both give U'≤'.
        for (const Entry& entry : kSymbols)
            map.emplace(entry.name, entry.symbol);
        return map;
    }();
    // Handed out by reference, because symbol() returns pointers into this map and a copy would
    // take them with it when it died.
    return table;
}

}  // namespace

namespace MathSymbols {

// Expects the bare name: "alpha" is found, "\alpha" is not. The result points into the map, which
// does not change once built, so it stays valid until the program ends. Null is the normal answer
// for names such as "frac" or "sin", which belong to the other tables.
const Symbol* symbol(std::string_view name)
{
    const auto& table = symbolTable();
    // The map's default hash takes std::string only, so the view is copied into a temporary key.
    // The copy goes by the view's length and needs no terminating null.
    const auto found = table.find(std::string(name));
    return found == table.end() ? nullptr : &found->second;
}

// Takes the bare name as symbol() does, and returns the address of a row in the static table, or
// null.
const NamedFunction* namedFunction(std::string_view name)
{
    // By reference, since the address of a copied loop variable would dangle after the return.
    for (const NamedFunction& function : kFunctions) {
        // Compares contents, not addresses, because one side is a string_view. The whole name has
        // to match: "lim" does not stop at "limsup".
        if (name == function.text)
            return &function;
    }
    return nullptr;
}

// Meant for characters typed as themselves; a command takes its class from kSymbols. The two can
// differ for one character: a typed ':' is a relation, while \colon gives the same character as
// punctuation.
MathAtomClass characterClass(char32_t c)
{
    switch (c) {
    case U'+':
    // The ASCII hyphen and U+2212 are both operators, so it makes no difference to the spacing
    // which of them the source holds.
    case U'-':
    case U'*':
    case U'−':
    case U'±':
    case U'×':
    case U'÷':
    case U'⋅':
        return C::Bin;
    case U'=':
    // '<' and '>' are relations here; only delimiter() reads them as angle brackets.
    case U'<':
    case U'>':
    case U':':
    case U'≤':
    case U'≥':
    case U'≠':
    case U'≈':
    case U'→':
    case U'←':
    case U'∈':
        return C::Rel;
    case U'(':
    case U'[':
        return C::Open;
    case U')':
    case U']':
    // '!' and '?' enclose nothing but are spaced like a closing bracket, so in n!+1 the plus still
    // counts as a binary operator with an operand before it.
    case U'!':
    case U'?':
        return C::Close;
    case U',':
    case U';':
        return C::Punct;
    // Letters, digits and the rest, among them '/', '.' and '|'. A typed bar does not tell whether
    // it opens or closes; \lvert and \rvert do, and have their classes in kSymbols.
    default:
        return C::Ord;
    }
}

// Unlike symbol(), takes a command with its backslash, which keeps "|" (U'|') apart from "\|"
// (U'‖'). The long result has room for -1 beside every code point. Test for -1 and not for 0: "."
// is a valid delimiter and gives 0, while "x" gives -1.
long delimiter(std::string_view token)
{
    // Aliases give the same character: after "<" and "\langle" the result is U'⟨' both times, and
    // a caller cannot tell which was typed.
    static const std::pair<const char*, char32_t> kDelimiters[] = {
        {"(", U'('},
        {")", U')'},
        {"[", U'['},
        {"]", U']'},
        {"\\{", U'{'},
        {"\\}", U'}'},
        {"\\lbrace", U'{'},
        {"\\rbrace", U'}'},
        {"|", U'|'},
        {"\\|", U'‖'},
        {"\\vert", U'|'},
        {"\\Vert", U'‖'},
        {"\\lvert", U'|'},
        {"\\rvert", U'|'},
        {"\\lVert", U'‖'},
        {"\\rVert", U'‖'},
        {"\\langle", U'⟨'},
        {"\\rangle", U'⟩'},
        {"<", U'⟨'},
        {">", U'⟩'},
        {"\\lfloor", U'⌊'},
        {"\\rfloor", U'⌋'},
        {"\\lceil", U'⌈'},
        {"\\rceil", U'⌉'},
        {"/", U'/'},
        {"\\backslash", U'\\'},
        {"\\lbrack", U'['},
        {"\\rbrack", U']'},
        {"\\uparrow", U'↑'},
        {"\\downarrow", U'↓'},
        {"\\updownarrow", U'↕'},
        {"\\Uparrow", U'⇑'},
        {"\\Downarrow", U'⇓'},
        {"\\mid", U'∣'},
        {".", 0},
    };
    for (const auto& [name, character] : kDelimiters) {
        // Nothing is trimmed, so a token with a space around it finds no row, and neither does an
        // empty one.
        if (token == name)
            return static_cast<long>(character);
    }
    return -1;
}

// Builds a new list on each call, in table order and unsorted: symbols, functions, then structural
// commands. The backslash is added here because the tables hold bare names, so "," becomes "\,".
QStringList commands()
{
    QStringList list;
    for (const Entry& entry : kSymbols)
        list.append(QLatin1Char('\\') + QString::fromUtf8(entry.name));
    for (const NamedFunction& function : kFunctions)
        list.append(QLatin1Char('\\') + QString::fromUtf8(function.text));
    // These names are found by neither symbol() nor namedFunction(). The table is kept by hand, so
    // a command added to the parser has to be added there too, or this list no longer matches what
    // is understood.
    for (const char* command : kStructuralCommands)
        list.append(QLatin1Char('\\') + QString::fromUtf8(command));
    return list;
}

// Bare names in table order, starred forms included, unlike commands(), which adds a backslash.
QStringList environments()
{
    QStringList list;
    for (const char* environment : kEnvironments)
        list.append(QString::fromUtf8(environment));
    return list;
}

}  // namespace MathSymbols
