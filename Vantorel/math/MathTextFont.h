#pragma once

#include <QFont>

// The text font of \text{…} and \tag{…}: Latin Modern Roman (TeX's text face), with Qt's font
// fallback for what it lacks (CJK, other scripts). Measured and drawn at a reference pixel
// size and scaled, so that fractional point sizes keep their exact widths.
namespace MathTextFont {

inline constexpr int kReferencePixels = 64;

QFont font(bool bold, bool italic);

}  // namespace MathTextFont
