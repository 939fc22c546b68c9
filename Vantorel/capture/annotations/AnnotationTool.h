#pragma once

#include <array>
#include <cstdint>

#include <QString>

struct AnnotationToolRow;

// What kind of mark an annotation is.
enum class AnnotationTool : std::uint8_t {
    rectangle,
    ellipse,
    arrow,
    line,
    pen,
    highlighter,
    text,
    mosaic,
    redact,
};

namespace AnnotationTools {
// Every tool, in toolbar order.
inline constexpr std::array<AnnotationTool, 9> allCases = {
    AnnotationTool::rectangle,
    AnnotationTool::ellipse,
    AnnotationTool::arrow,
    AnnotationTool::line,
    AnnotationTool::pen,
    AnnotationTool::highlighter,
    AnnotationTool::text,
    AnnotationTool::mosaic,
    AnnotationTool::redact,
};
// The tool's row of the tool table (AnnotationToolRow).
const AnnotationToolRow& row(AnnotationTool tool);
// The case name used in identifiers ("annotation.tool.arrow"): "rectangle", "ellipse", ….
QString caseName(AnnotationTool tool);
// The symbol a tool button shows for the tool ("rectangle", "circle", …).
QString symbolName(AnnotationTool tool);
// The tool's name as a source text of the text lookup ("矩形", "椭圆", …).
QString nameSource(AnnotationTool tool);
// The first tool of the tool's toolbar button.
AnnotationTool group(AnnotationTool tool);
}  // namespace AnnotationTools
