#pragma once

#include <cstdint>

#include "capture-core/Geometry.h"
#include "capture/annotations/AnnotationColor.h"
#include "capture/annotations/AnnotationTool.h"

class QPainter;
struct AnnotationPaint;
struct CaptureAnnotation;

// Everything about one annotation tool that differs from the others: its names, its toolbar
// button and key, the options its bar shows, the style it starts with, how a drag draws it,
// and its shape (emptiness, grabbing, drawing). `AnnotationTools::row` gives a tool's row;
// adding a tool is adding a row.
struct AnnotationToolRow {
    // The rows of the options bar, shown in this order with a separator between them.
    enum Option : std::uint8_t {
        variants = 1 << 0,  // the tools of its button
        colors = 1 << 1,
        strokeWidths = 1 << 2,
        fontSizes = 1 << 3,
        blockSizes = 1 << 4,
    };
    // How a drag on the selection draws a new mark.
    enum class Drag : std::uint8_t {
        none,  // a click places a text box instead
        segment,  // from the press to the pointer; Shift keeps it at a multiple of 45°
        square,  // a box from the press to the pointer; Shift makes it square
        box,  // a box from the press to the pointer
        freehand,  // every step of the pointer
    };

    AnnotationTool tool;
    const char* caseName;  // in identifiers: "annotation.tool.arrow"
    const char* symbol;  // the symbol its buttons show
    const char* toolNameSource;  // its name, a source text of the text lookup
    AnnotationTool group;  // the first tool of its toolbar button, whose tools are interchangeable
    const char* groupLabelSource;  // the button's name, on the group's first tool only, else null
    char key;  // the letter key that picks it during a capture, or 0
    std::uint8_t options;  // Option bits
    AnnotationColor startColor;  // the style before the tool was ever used
    double startWidth;  // stroke width, or a mosaic block's size, in points
    bool takesOwnStyle;  // a mark switched to this tool takes the tool's remembered style
    Drag drag;
    double minimumThickness;  // a drawn box is widened to at least this across, in points
    // Whether the mark (with finite, positive box, points and style) still marks nothing.
    bool (*marksNothing)(const CaptureAnnotation& annotation, const CaptureCore::Rect& box);
    // Whether `point` grabs the mark; `reach` is the tolerance widened by half the stroke.
    bool (*grabs)(
        const CaptureAnnotation& annotation, CaptureCore::Point point, double reach, const CaptureCore::Rect& box);
    void (*draw)(QPainter& painter, const CaptureAnnotation& annotation, const AnnotationPaint& paint);
};
