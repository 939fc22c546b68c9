/*
 * Keeps one constant table that tells the tools apart: names, key, options, starting style and the
 * functions that test and draw a mark. Callers enter through row(), which uses the enumerator's
 * value as an index, and the other lookups each read one field of that row. CaptureAnnotation
 * calls marksNothing and grabs through the table, so its own code needs no switch over tools. A
 * compile-time check holds the table to the enumeration's order, because the indexing depends on
 * it.
 */
#include "capture/annotations/AnnotationTool.h"

#include <cstddef>
#include <iterator>

#include "capture/annotations/AnnotationDraftBounds.h"
#include "capture/annotations/AnnotationToolDrawing.h"
#include "capture/annotations/AnnotationToolRow.h"
#include "capture/annotations/AnnotationToolShapes.h"

namespace {

using Row = AnnotationToolRow;
using Drag = AnnotationToolRow::Drag;
using Tool = AnnotationTool;
namespace Draw = AnnotationToolDrawing;
namespace Shape = AnnotationToolShapes;

// Also the start width of tools whose drawing reads no width, such as highlighter and redact. It
// must still be positive there, since CaptureAnnotation::isEmpty counts a mark with a width of 0
// as empty.
constexpr double kStrokePoints = 3;
constexpr double kMosaicBlockPoints = 14;
constexpr std::uint8_t kStrokeOptions = Row::variants | Row::colors | Row::strokeWidths;

// One row per tool, in the order of the enumeration.
constexpr AnnotationToolRow kRows[] = {
    {Tool::rectangle, "rectangle", "rectangle", "矩形", Tool::rectangle, "形状 · 矩形 / 椭圆", 'r', kStrokeOptions,
        AnnotationColor::red, kStrokePoints, false, Drag::square, 0, Shape::flatBox, Shape::boxOutline,
        Draw::rectangle},
    {Tool::ellipse, "ellipse", "circle", "椭圆", Tool::rectangle, nullptr, 0, kStrokeOptions, AnnotationColor::red,
        kStrokePoints, false, Drag::square, 0, Shape::flatBox, Shape::ellipseOutline, Draw::ellipse},
    {Tool::arrow, "arrow", "arrow.up.right", "箭头", Tool::arrow, "线条 · 箭头 / 直线", 'a', kStrokeOptions,
        AnnotationColor::red, kStrokePoints, false, Drag::segment, 0, Shape::shortSegment, Shape::arrow, Draw::arrow},
    {Tool::line, "line", "line.diagonal", "直线", Tool::arrow, nullptr, 0, kStrokeOptions, AnnotationColor::red,
        kStrokePoints, false, Drag::segment, 0, Shape::shortSegment, Shape::segment, Draw::line},
    {Tool::pen, "pen", "pencil.tip", "画笔", Tool::pen, "笔 · 画笔 / 高亮", 'p', kStrokeOptions, AnnotationColor::red,
        kStrokePoints, true, Drag::freehand, 0, Shape::noPoints, Shape::path, Draw::pen},
    {Tool::highlighter, "highlighter", "highlighter", "高亮", Tool::pen, nullptr, 'h', Row::variants | Row::colors,
        AnnotationColor::yellow, kStrokePoints, true, Drag::box,
        AnnotationDraftBounds::kHighlighterMinimumThicknessPoints, Shape::flatBox, Shape::filledBox, Draw::highlighter},
    {Tool::text, "text", "textformat", "文字", Tool::text, "文字", 't', Row::colors | Row::fontSizes,
        AnnotationColor::red, kStrokePoints, false, Drag::none, 0, Shape::blankText, Shape::textBox, Draw::text},
    {Tool::mosaic, "mosaic", "square.grid.3x3.fill", "马赛克", Tool::mosaic, "遮挡 · 马赛克 / 实心", 'm',
        Row::variants | Row::blockSizes, AnnotationColor::red, kMosaicBlockPoints, true, Drag::box, 0, Shape::flatBox,
        Shape::filledBox, Draw::mosaic},
    {Tool::redact, "redact", "rectangle.fill", "实心遮挡", Tool::mosaic, nullptr, 0, Row::variants,
        AnnotationColor::black, kStrokePoints, true, Drag::box, 0, Shape::flatBox, Shape::filledBox, Draw::redact},
};

constexpr bool rowsFollowTheEnumeration()
{
    // The sizes are compared first so that the loop cannot index allCases past its end.
    if (std::size(kRows) != AnnotationTools::allCases.size())
        return false;
    for (std::size_t index = 0; index < std::size(kRows); ++index) {
        // Each row must match both the list and the enumerator's value. Swapping the mosaic and
        // redact rows, for example, would put redact (value 8) at index 7 and stop the build.
        if (kRows[index].tool != AnnotationTools::allCases[index] || std::size_t(kRows[index].tool) != index)
            return false;
    }
    return true;
}
static_assert(rowsFollowTheEnumeration(), "one row per tool, in the order of AnnotationTool");

}  // namespace

namespace AnnotationTools {

const AnnotationToolRow& row(AnnotationTool tool)
{
    // The index is not checked, so the tool must be a declared enumerator. The reference points
    // into static storage and stays valid for the whole run.
    return kRows[std::size_t(tool)];
}

QString caseName(AnnotationTool tool)
{
    return QString::fromLatin1(row(tool).caseName);
}

QString symbolName(AnnotationTool tool)
{
    return QString::fromLatin1(row(tool).symbol);
}

QString nameSource(AnnotationTool tool)
{
    // The names are Chinese, so they need UTF-8 decoding, while the case and symbol names are
    // plain ASCII.
    return QString::fromUtf8(row(tool).toolNameSource);
}

AnnotationTool group(AnnotationTool tool)
{
    // A button's first tool returns itself; ellipse returns rectangle and highlighter returns pen.
    return row(tool).group;
}

}  // namespace AnnotationTools
