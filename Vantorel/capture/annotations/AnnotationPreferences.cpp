#include "capture/annotations/AnnotationPreferences.h"

namespace {
constexpr double kDefaultStrokeWidthPoints = 3;
constexpr double kDefaultMosaicBlockPoints = 14;
constexpr double kDefaultFontSizePoints = 18;
}  // namespace

AnnotationPreferences& AnnotationPreferences::shared()
{
    static AnnotationPreferences instance;
    return instance;
}

AnnotationTool AnnotationPreferences::groupKey(AnnotationTool tool)
{
    switch (tool) {
    case AnnotationTool::rectangle:
    case AnnotationTool::ellipse:
        return AnnotationTool::rectangle;
    case AnnotationTool::arrow:
    case AnnotationTool::line:
        return AnnotationTool::arrow;
    case AnnotationTool::pen:
    case AnnotationTool::highlighter:
        return AnnotationTool::pen;
    case AnnotationTool::text:
        return AnnotationTool::text;
    case AnnotationTool::mosaic:
    case AnnotationTool::redact:
        return AnnotationTool::mosaic;
    }
    return tool;
}

AnnotationStyle AnnotationPreferences::defaultStyle(AnnotationTool tool)
{
    switch (tool) {
    case AnnotationTool::redact:
        return {AnnotationColor::black, kDefaultStrokeWidthPoints, kDefaultFontSizePoints};
    case AnnotationTool::highlighter:
        return {AnnotationColor::yellow, kDefaultStrokeWidthPoints, kDefaultFontSizePoints};
    case AnnotationTool::mosaic:
        return {AnnotationColor::red, kDefaultMosaicBlockPoints, kDefaultFontSizePoints};
    default:
        return {AnnotationColor::red, kDefaultStrokeWidthPoints, kDefaultFontSizePoints};
    }
}

AnnotationTool AnnotationPreferences::variant(AnnotationTool tool) const
{
    const AnnotationTool key = groupKey(tool);
    const auto it = m_variants.find(key);
    return it == m_variants.end() ? key : it->second;
}

void AnnotationPreferences::setVariant(AnnotationTool tool)
{
    m_variants[groupKey(tool)] = tool;
}

AnnotationStyle AnnotationPreferences::style(AnnotationTool tool) const
{
    const auto it = m_styles.find(tool);
    return it == m_styles.end() ? defaultStyle(tool) : it->second;
}

void AnnotationPreferences::setStyle(AnnotationTool tool, const AnnotationStyle& style)
{
    m_styles[tool] = style;
}
