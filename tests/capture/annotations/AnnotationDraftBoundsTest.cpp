#include <gtest/gtest.h>

#include "capture/annotations/AnnotationDraftBounds.h"

using CaptureCore::Point;
using CaptureCore::Rect;

// A highlighter stroke along one line still marks a band (else its flat box would drop it),
// centred on the stroke and kept inside the selection; the other tools keep the box around
// their points, and a click without movement stays empty for every tool.
TEST(AnnotationDraftBounds, AHighlighterStrokeMarksABandInsideTheSelection)
{
    const Rect selection(0, 0, 200, 100);
    constexpr double band = AnnotationDraftBounds::kHighlighterMinimumThicknessPoints;
    struct Case {
        const char* name;
        AnnotationTool tool;
        QList<Point> points;
        Rect expected;
    };
    const Case cases[] = {
        {"highlighter along a line", AnnotationTool::highlighter, {{10, 50}, {90, 50}},
            Rect(10, 50 - band / 2, 80, band)},
        {"highlighter at the selection's edge", AnnotationTool::highlighter, {{10, 2}, {90, 2}}, Rect(10, 0, 80, band)},
        {"rectangle along a line", AnnotationTool::rectangle, {{10, 50}, {90, 50}}, Rect(10, 50, 80, 0)},
        {"mosaic along a line", AnnotationTool::mosaic, {{10, 50}, {90, 50}}, Rect(10, 50, 80, 0)},
        {"highlighter click", AnnotationTool::highlighter, {{10, 50}}, Rect(10, 50, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnnotationDraftBounds::of(c.tool, c.points, selection), c.expected);
    }
    // A selection thinner than the band gives the band the selection's height.
    EXPECT_EQ(AnnotationDraftBounds::of(AnnotationTool::highlighter, {{10, 5}, {90, 5}}, Rect(0, 0, 200, 10)),
        Rect(10, 0, 80, 10));
}
