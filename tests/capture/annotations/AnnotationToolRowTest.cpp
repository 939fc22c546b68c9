#include <gtest/gtest.h>

#include <QSet>

#include "capture/annotations/AnnotationToolRow.h"
#include "shell/LocalizedText.h"

// Every tool has a whole row: a new tool that leaves a field out, repeats another tool's
// identifier or key, or sits in a group whose first row has no button, fails here first.
TEST(AnnotationToolRowTest, EveryToolHasACompleteRow)
{
    QSet<QString> caseNames;
    QSet<char> keys;
    for (AnnotationTool tool : AnnotationTools::allCases) {
        const AnnotationToolRow& row = AnnotationTools::row(tool);
        const std::string name = row.caseName ? row.caseName : "?";
        SCOPED_TRACE(name);
        EXPECT_EQ(row.tool, tool);
        ASSERT_NE(row.caseName, nullptr);
        EXPECT_FALSE(caseNames.contains(AnnotationTools::caseName(tool)));
        caseNames.insert(AnnotationTools::caseName(tool));
        ASSERT_NE(row.symbol, nullptr);
        EXPECT_FALSE(AnnotationTools::symbolName(tool).isEmpty());
        ASSERT_NE(row.toolNameSource, nullptr);
        EXPECT_TRUE(translatedTextIfPresent(AnnotationTools::nameSource(tool), AppLanguage::english).has_value());
        if (row.key != 0) {
            EXPECT_FALSE(keys.contains(row.key));
            keys.insert(row.key);
        }
        EXPECT_NE(row.options, 0);
        EXPECT_GT(row.startWidth, 0);
        EXPECT_NE(row.marksNothing, nullptr);
        EXPECT_NE(row.grabs, nullptr);
        EXPECT_NE(row.draw, nullptr);

        // The group's first tool carries the button; the others point to it.
        const AnnotationToolRow& first = AnnotationTools::row(row.group);
        EXPECT_EQ(first.group, row.group);
        EXPECT_EQ(row.groupLabelSource != nullptr, row.group == tool);
        if (row.groupLabelSource) {
            EXPECT_TRUE(
                translatedTextIfPresent(QString::fromUtf8(row.groupLabelSource), AppLanguage::english).has_value());
        }
        int inGroup = 0;
        for (AnnotationTool other : AnnotationTools::allCases)
            inGroup += AnnotationTools::group(other) == row.group;
        // A button of several tools shows them to choose from; a button of one does not.
        EXPECT_EQ(bool(row.options & AnnotationToolRow::variants), inGroup > 1);
    }
}
