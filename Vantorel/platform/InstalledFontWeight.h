#pragma once

#include <QFont>

// Weights the installed faces of a font really have. Fontconfig serves a weight a family has
// no face for from the nearest face, so a "medium" asked of a family with only a regular and
// a bold face (DejaVu Sans, Debian's default) comes out regular and no heavier than the text
// around it. Emphasis must look heavier.
namespace InstalledFontWeight {

// The weight to set on `font` so that text meant at `wanted` looks it: `wanted` when the
// font's family has an upright face of that weight; above regular, the lightest heavier face
// at or past `wanted`, else the heaviest face above regular, else bold (drawn emboldened).
// Weights at or below regular are returned as they are.
QFont::Weight emphasis(const QFont& font, QFont::Weight wanted);

}  // namespace InstalledFontWeight
