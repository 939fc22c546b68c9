#pragma once

#include <QList>

#include "capture-core/Geometry.h"
#include "capture/annotations/AnnotationTool.h"

// The box of an annotation being drawn from its points (global screen points, y up), kept
// inside `within` (the selection).
//
// For most tools it is the box around the points. A tool with a minimum thickness in its row
// (the highlighter, kHighlighterMinimumThicknessPoints) marks a band, so a stroke along one
// line still gets a band that thick across it, centred on the stroke; without it the box
// would be flat and the mark would be dropped as empty. A click
// without movement keeps its empty box and is dropped, as with the other box tools.
namespace AnnotationDraftBounds {

inline constexpr double kHighlighterMinimumThicknessPoints = 16;

CaptureCore::Rect of(AnnotationTool tool, const QList<CaptureCore::Point>& points, const CaptureCore::Rect& within);

}  // namespace AnnotationDraftBounds
