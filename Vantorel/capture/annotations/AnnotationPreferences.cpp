/*
 * Keeps choices in two in-memory maps, the chosen tool under its group's key and the style under
 * the tool itself, so tools sharing a group still have separate styles.
 */
#include "capture/annotations/AnnotationPreferences.h"

#include "capture/annotations/AnnotationToolRow.h"

namespace {
constexpr double kDefaultFontSizePoints = 18;
}  // namespace

AnnotationPreferences& AnnotationPreferences::shared()
{
    static AnnotationPreferences instance;
    return instance;
}

AnnotationTool AnnotationPreferences::groupKey(AnnotationTool tool)
{
    return AnnotationTools::group(tool);
}

AnnotationStyle AnnotationPreferences::defaultStyle(AnnotationTool tool)
{
    const AnnotationToolRow& row = AnnotationTools::row(tool);
    return {row.startColor, row.startWidth, kDefaultFontSizePoints};
}

AnnotationTool AnnotationPreferences::variant(AnnotationTool tool) const
{
    const AnnotationTool key = groupKey(tool);
    const auto it = m_variants.find(key);
    return it == m_variants.end() ? key : it->second;
}

void AnnotationPreferences::setVariant(AnnotationTool tool)
{
    // Tools of one group overwrite the same entry, so setting ellipse and then rectangle leaves
    // only rectangle.
    m_variants[groupKey(tool)] = tool;
}

AnnotationStyle AnnotationPreferences::style(AnnotationTool tool) const
{
    const auto it = m_styles.find(tool);
    // The default is worked out afresh and not stored, so styles() holds only tools passed to
    // setStyle().
    return it == m_styles.end() ? defaultStyle(tool) : it->second;
}

void AnnotationPreferences::setStyle(AnnotationTool tool, const AnnotationStyle& style)
{
    m_styles[tool] = style;
}
