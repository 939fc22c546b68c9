#include "capture/annotations/AnnotationTool.h"

namespace AnnotationTools {

QString caseName(AnnotationTool tool)
{
    switch (tool) {
    case AnnotationTool::rectangle:
        return QStringLiteral("rectangle");
    case AnnotationTool::ellipse:
        return QStringLiteral("ellipse");
    case AnnotationTool::arrow:
        return QStringLiteral("arrow");
    case AnnotationTool::line:
        return QStringLiteral("line");
    case AnnotationTool::pen:
        return QStringLiteral("pen");
    case AnnotationTool::highlighter:
        return QStringLiteral("highlighter");
    case AnnotationTool::text:
        return QStringLiteral("text");
    case AnnotationTool::mosaic:
        return QStringLiteral("mosaic");
    case AnnotationTool::redact:
        return QStringLiteral("redact");
    }
    return {};
}

}  // namespace AnnotationTools

namespace {

struct ToolLook {
    const char* symbol;
    const char* name;
};

ToolLook toolLook(AnnotationTool tool)
{
    switch (tool) {
    case AnnotationTool::rectangle:
        return {"rectangle", "矩形"};
    case AnnotationTool::ellipse:
        return {"circle", "椭圆"};
    case AnnotationTool::arrow:
        return {"arrow.up.right", "箭头"};
    case AnnotationTool::line:
        return {"line.diagonal", "直线"};
    case AnnotationTool::pen:
        return {"pencil.tip", "画笔"};
    case AnnotationTool::highlighter:
        return {"highlighter", "高亮"};
    case AnnotationTool::mosaic:
        return {"square.grid.3x3.fill", "马赛克"};
    case AnnotationTool::redact:
        return {"rectangle.fill", "实心遮挡"};
    case AnnotationTool::text:
        return {"textformat", "文字"};
    }
    return {"", ""};
}

}  // namespace

QString AnnotationTools::symbolName(AnnotationTool tool)
{
    return QString::fromLatin1(toolLook(tool).symbol);
}

QString AnnotationTools::nameSource(AnnotationTool tool)
{
    return QString::fromUtf8(toolLook(tool).name);
}
