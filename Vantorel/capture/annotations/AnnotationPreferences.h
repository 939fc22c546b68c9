#pragma once

#include <map>

#include "capture/annotations/AnnotationStyle.h"
#include "capture/annotations/AnnotationTool.h"

// Remembers for the rest of the run which tool of each tool group was chosen last and the
// style each tool was last used with, so the next capture starts where the last one left
// off. Nothing is written to disk. Main thread only.
//
// The tool groups, each keyed by its first tool: rectangle (rectangle, ellipse), arrow
// (arrow, line), pen (pen, highlighter), text (text), mosaic (mosaic, redact).
class AnnotationPreferences {
public:
    // The one instance of the process, handed to every capture session.
    static AnnotationPreferences& shared();

    // The key tool of the group the tool belongs to.
    static AnnotationTool groupKey(AnnotationTool tool);
    // The style a tool starts with before it was ever used.
    static AnnotationStyle defaultStyle(AnnotationTool tool);

    // The tool last chosen in the tool's group, else the group's key tool.
    AnnotationTool variant(AnnotationTool tool) const;
    // Stores the tool as its group's choice.
    void setVariant(AnnotationTool tool);
    // The style the tool was last used with, else its default.
    AnnotationStyle style(AnnotationTool tool) const;
    // Replaces the tool's remembered style whole.
    void setStyle(AnnotationTool tool, const AnnotationStyle& style);

    const std::map<AnnotationTool, AnnotationTool>& variants() const { return m_variants; }
    const std::map<AnnotationTool, AnnotationStyle>& styles() const { return m_styles; }

private:
    std::map<AnnotationTool, AnnotationTool> m_variants;
    std::map<AnnotationTool, AnnotationStyle> m_styles;
};
