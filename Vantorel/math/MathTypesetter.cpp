/*
 * Checks the font, the size and the length before any parsing, then lets MathLayoutBuilder lay out
 * the formula and turns its failures into error values, so that a caller gets either a formula or
 * a message.
 */
#include "math/MathTypesetter.h"

#include <cmath>

#include "math/MathFont.h"
#include "math/MathLayoutBuilder.h"
#include "math/MathSymbols.h"

namespace MathTypesetter {

MathTypesetResult typeset(const QString& latex, MathMode mode, double pointSize)
{
    const MathFont* font = MathFont::instance();
    if (!font)
        return MathLayoutError {QStringLiteral("The math font %1 cannot be loaded").arg(MathFont::defaultPath())};
    // Written as a negation so that NaN, for which every comparison is false, is refused too.
    if (!(pointSize > 0) || !std::isfinite(pointSize))
        return MathLayoutError {QStringLiteral("The font size must be above 0")};
    if (latex.size() > kMaximumSourceLength)
        return MathLayoutError {QStringLiteral("The formula is too long")};
    try {
        MathLayoutBuilder builder(*font, latex, pointSize, mode == MathMode::Display);
        MathBox box = builder.build();
        // Clamped at 0: a box with depth -2 gives a formula with descent 0, not a negative extent.
        const double ascent = std::max(0.0, box.height);
        const double descent = std::max(0.0, box.depth);
        return MathFormula(std::max(0.0, box.width), ascent, descent, builder.axisHeight(), std::move(box.items));
    } catch (const MathLayoutBuilder::Failure& failure) {
        return MathLayoutError {failure.message};
    } catch (const std::bad_alloc&) {
        return MathLayoutError {QStringLiteral("The formula is too large")};
    }
}

QStringList supportedCommands()
{
    return MathSymbols::commands();
}

QStringList supportedEnvironments()
{
    return MathSymbols::environments();
}

bool isAvailable()
{
    return MathFont::instance() != nullptr;
}

}  // namespace MathTypesetter
