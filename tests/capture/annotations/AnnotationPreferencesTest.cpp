/*
 * Checks two kinds of remembered choice: the variant last picked in a group of tools, and the
 * style kept for a tool. Both tests start from a fresh object, read the defaults, then set one
 * entry and check that the others kept theirs.
 */
#include <gtest/gtest.h>

#include "capture/annotations/AnnotationPreferences.h"

TEST(AnnotationPreferencesTest, VariantsAreRememberedPerGroup)
{
    AnnotationPreferences preferences;
    struct Case {
        AnnotationTool tool;
        AnnotationTool variant;
    };
    const Case defaults[] = {
        {AnnotationTool::ellipse, AnnotationTool::rectangle},
        {AnnotationTool::line, AnnotationTool::arrow},
        {AnnotationTool::highlighter, AnnotationTool::pen},
        {AnnotationTool::text, AnnotationTool::text},
        {AnnotationTool::redact, AnnotationTool::mosaic},
    };
    for (const Case& c : defaults)
        EXPECT_EQ(preferences.variant(c.tool), c.variant) << AnnotationTools::caseName(c.tool).toStdString();

    // The choice belongs to the group, so pen and highlighter now both answer highlighter while
    // arrow's group is unaffected. The reads above must not store anything: variants() holds 1
    // entry, for the group that was set.
    preferences.setVariant(AnnotationTool::highlighter);
    EXPECT_EQ(preferences.variant(AnnotationTool::pen), AnnotationTool::highlighter);
    EXPECT_EQ(preferences.variant(AnnotationTool::highlighter), AnnotationTool::highlighter);
    EXPECT_EQ(preferences.variant(AnnotationTool::arrow), AnnotationTool::arrow);
    EXPECT_EQ(preferences.variants().size(), 1u);
}

TEST(AnnotationPreferencesTest, StylesDefaultPerToolAndAreStoredWhole)
{
    AnnotationPreferences preferences;
    EXPECT_EQ(preferences.style(AnnotationTool::redact), (AnnotationStyle {AnnotationColor::black, 3, 18}));
    EXPECT_EQ(preferences.style(AnnotationTool::mosaic), (AnnotationStyle {AnnotationColor::red, 14, 18}));
    EXPECT_EQ(preferences.style(AnnotationTool::highlighter), (AnnotationStyle {AnnotationColor::yellow, 3, 18}));
    EXPECT_EQ(preferences.style(AnnotationTool::text), (AnnotationStyle {AnnotationColor::red, 3, 18}));

    // Pen and highlighter share a variant group but not a style, so setting pen must leave
    // highlighter at its default.
    const AnnotationStyle blue {AnnotationColor::blue, 8, 24};
    preferences.setStyle(AnnotationTool::pen, blue);
    EXPECT_EQ(preferences.style(AnnotationTool::pen), blue);
    EXPECT_EQ(preferences.style(AnnotationTool::highlighter),
        AnnotationPreferences::defaultStyle(AnnotationTool::highlighter));

    // Comparing addresses shows that repeated calls return one and the same object.
    EXPECT_EQ(&AnnotationPreferences::shared(), &AnnotationPreferences::shared());
}
