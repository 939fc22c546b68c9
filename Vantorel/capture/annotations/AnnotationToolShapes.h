#pragma once

#include "capture-core/Geometry.h"

struct CaptureAnnotation;

// The shapes of the tools' marks, for the tool table (AnnotationToolRow::marksNothing and
// ::grabs): whether a mark is too small to keep, and whether a point grabs it. `box` is the
// mark's standardised bounds; `reach` the grab tolerance widened by half the stroke width.
namespace AnnotationToolShapes {

// Arrows and lines shorter than this are accidental clicks.
inline constexpr double kMinimumStrokeLengthPoints = 1;
// How far around a text box a point still grabs it.
inline constexpr double kTextGrabMarginPoints = 3;

// A box without width or height.
bool flatBox(const CaptureAnnotation& annotation, const CaptureCore::Rect& box);
// A segment from the first to the last point of at most kMinimumStrokeLengthPoints.
bool shortSegment(const CaptureAnnotation& annotation, const CaptureCore::Rect& box);
// No points at all.
bool noPoints(const CaptureAnnotation& annotation, const CaptureCore::Rect& box);
// A flat box, or a text of white space only.
bool blankText(const CaptureAnnotation& annotation, const CaptureCore::Rect& box);

// Near the box's edge, inside or out.
bool boxOutline(const CaptureAnnotation& annotation, CaptureCore::Point p, double reach, const CaptureCore::Rect& box);
// Near the outline of the ellipse inscribed in the box.
bool ellipseOutline(
    const CaptureAnnotation& annotation, CaptureCore::Point p, double reach, const CaptureCore::Rect& box);
// Near the shaft, on the head, or near the head's sides.
bool arrow(const CaptureAnnotation& annotation, CaptureCore::Point p, double reach, const CaptureCore::Rect& box);
// Near the segment from the first to the last point.
bool segment(const CaptureAnnotation& annotation, CaptureCore::Point p, double reach, const CaptureCore::Rect& box);
// Near the path through every point.
bool path(const CaptureAnnotation& annotation, CaptureCore::Point p, double reach, const CaptureCore::Rect& box);
// Inside the box or kTextGrabMarginPoints around it.
bool textBox(const CaptureAnnotation& annotation, CaptureCore::Point p, double reach, const CaptureCore::Rect& box);
// Inside the box.
bool filledBox(const CaptureAnnotation& annotation, CaptureCore::Point p, double reach, const CaptureCore::Rect& box);

}  // namespace AnnotationToolShapes
