#pragma once

#include <variant>

#include <QString>
#include <QStringList>

#include "math/MathFormula.h"

// Typesets LaTeX math with TeX's layout rules in the Latin Modern Math font. The commands and
// environments it knows are listed by supportedCommands() and supportedEnvironments(); anything
// else is an error, as is a parse error or input beyond the budgets (length, nesting, number
// of marks, extent, work). Errors are values: the typesetter never crashes or hangs on any input.
enum class MathMode { Display, Text };

struct MathLayoutError {
    QString message;
};

using MathTypesetResult = std::variant<MathFormula, MathLayoutError>;

namespace MathTypesetter {

// Input longer than this, in UTF-16 units, is refused before parsing.
inline constexpr qsizetype kMaximumSourceLength = 16'384;
// Math lists and arguments inside one another (a braced group inside a fraction counts two).
inline constexpr int kMaximumNesting = 128;
// Glyphs, rules and text runs in one formula.
inline constexpr int kMaximumItems = 40'000;
// Marks copied while a formula is put together (MathBox::placedItems): its work budget. A
// formula of ordinary size and nesting takes a few thousand.
inline constexpr quint64 kMaximumWork = 50'000;
// Largest width or height of a formula, and of a stretched delimiter, in ems.
inline constexpr double kMaximumExtentEms = 2'000;

// Lays out `latex` in display or text style at `pointSize`. \text{…} needs a
// QGuiApplication (its text goes through Qt's font fallback); without one it is an error.
MathTypesetResult typeset(const QString& latex, MathMode mode, double pointSize);

// Control sequences that are understood, with their backslash ("\frac", "\alpha", "\,").
QStringList supportedCommands();
QStringList supportedEnvironments();
// False when the math font could not be loaded (every typeset call is then an error).
bool isAvailable();

}  // namespace MathTypesetter
