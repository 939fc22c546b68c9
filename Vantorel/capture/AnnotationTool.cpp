/*
 * Maps each annotation tool to a fixed text name through a switch over the listed cases.
 */
#include "AnnotationTool.h"

namespace AnnotationTools {

QString caseName(AnnotationTool tool)
{
    switch (tool) {
    case AnnotationTool::rectangle: return QStringLiteral("rectangle");
    case AnnotationTool::ellipse: return QStringLiteral("ellipse");
    case AnnotationTool::arrow: return QStringLiteral("arrow");
    case AnnotationTool::line: return QStringLiteral("line");
    case AnnotationTool::pen: return QStringLiteral("pen");
    case AnnotationTool::highlighter: return QStringLiteral("highlighter");
    case AnnotationTool::text: return QStringLiteral("text");
    case AnnotationTool::mosaic: return QStringLiteral("mosaic");
    case AnnotationTool::redact: return QStringLiteral("redact");
    }
    // Reached only by a value outside the listed cases, which yields a null QString; a new tool
    // needs its own case above.
    return {};
}

}  // namespace AnnotationTools
