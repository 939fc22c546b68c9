#pragma once

#include <string_view>

#include <QStringList>

// TeX's atom classes: they decide the space between neighbours.
enum class MathAtomClass { Ord, Op, Bin, Rel, Open, Close, Punct, Inner };

// The control sequences that stand for one character of the math font, the named functions,
// and the list of every command the typesetter understands.
namespace MathSymbols {

struct Symbol {
    char32_t character = 0;
    MathAtomClass atomClass = MathAtomClass::Ord;
    // A large operator (\sum, \int): grows in display style; `limits` stacks its scripts there.
    bool largeOperator = false;
    bool limits = false;
};

struct NamedFunction {
    const char* text = nullptr;
    // Scripts go under and over in display style (\lim, \max).
    bool limits = false;
};

// The symbol a command (without its backslash) stands for, or null.
const Symbol* symbol(std::string_view name);
const NamedFunction* namedFunction(std::string_view name);
// The class TeX gives a character typed as itself ('+' is a binary operator, '(' opens …).
MathAtomClass characterClass(char32_t character);
// The character a delimiter name or character stands for ("(", "\langle", "\|", "."): 0 for
// the empty delimiter "."; -1 when it is no delimiter.
long delimiter(std::string_view token);

// Every command understood, with its backslash, and the environments.
QStringList commands();
QStringList environments();

}  // namespace MathSymbols
