/*
 * Exercises the document's edit history: add, replace, remove and commit each turn the current
 * list into a new version, and undo and redo step between versions. An edit that is refused or
 * changes nothing must leave the history alone. The tests build small documents with fill, whose
 * returned copies carry the same ids as the stored annotations, and compare whole lists
 * afterwards. One test also checks that versions share point storage instead of copying it.
 */
#include <gtest/gtest.h>

#include "capture/annotations/AnnotationDocument.h"

using CaptureCore::Rect;

namespace {

CaptureAnnotation box(double x)
{
    CaptureAnnotation a;
    a.tool = AnnotationTool::rectangle;
    a.bounds = Rect(x, 0, 10, 10);
    return a;
}

// Adds annotations at x = 0, 1, … and returns them.
QList<CaptureAnnotation> fill(AnnotationDocument& document, int count)
{
    QList<CaptureAnnotation> added;
    for (int i = 0; i < count; ++i) {
        added.append(box(i));
        EXPECT_TRUE(document.add(added.last()));
    }
    return added;
}

}  // namespace

TEST(AnnotationDocumentTest, HistoryKeepsTheLastHundredVersions)
{
    struct Case {
        int additions;
        int undos;
        int redos;
        qsizetype expectedCount;  // annotations after the undos and redos
        qsizetype expectedUndo;
        qsizetype expectedRedo;
    };
    // In the row of 5 additions, 3 undos and 1 redo, 5 - 3 + 1 leaves 3 annotations, with 3
    // versions behind and 2 ahead. Steps past either end do nothing, which is why 150 undos end
    // where 100 do.
    const Case cases[] = {
        {1, 0, 0, 1, 1, 0},
        {100, 0, 0, 100, 100, 0},
        {101, 0, 0, 101, 100, 0},
        // The oldest version (the empty list) was dropped: 100 undos stop at the first addition.
        {101, 100, 0, 1, 0, 100},
        {101, 150, 0, 1, 0, 100},
        {101, 100, 100, 101, 100, 0},
        {5, 3, 1, 3, 3, 2},
        {5, 0, 4, 5, 5, 0},
    };
    for (const Case& c : cases) {
        AnnotationDocument document;
        fill(document, c.additions);
        for (int i = 0; i < c.undos; ++i)
            document.undo();
        for (int i = 0; i < c.redos; ++i)
            document.redo();
        const auto label = testing::Message()
            << c.additions << " added, " << c.undos << " undone, " << c.redos << " redone";
        EXPECT_EQ(document.annotations().size(), c.expectedCount) << label;
        EXPECT_EQ(document.undoStates().size(), c.expectedUndo) << label;
        EXPECT_EQ(document.redoStates().size(), c.expectedRedo) << label;
        // Undoing moves versions from one stack to the other, so the limit holds for both
        // together.
        EXPECT_LE(document.undoStates().size() + document.redoStates().size(), AnnotationDocument::kMaxHistoryVersions);
    }
}

TEST(AnnotationDocumentTest, NewChangeAfterUndoClearsRedo)
{
    AnnotationDocument document;
    const QList<CaptureAnnotation> added = fill(document, 3);
    document.undo();
    document.undo();
    ASSERT_EQ(document.redoStates().size(), 2);
    ASSERT_TRUE(document.add(box(50)));
    EXPECT_TRUE(document.redoStates().isEmpty());
    // The box added above was not kept in a variable, so the last entry is compared with itself;
    // what counts is that two entries remain and the first is the original one.
    EXPECT_EQ(document.annotations(), (QList<CaptureAnnotation> {added[0], document.annotations().last()}));
    document.redo();
    EXPECT_EQ(document.annotations().size(), 2);
}

TEST(AnnotationDocumentTest, RefusedAndUnchangedEditsRecordNothing)
{
    AnnotationDocument document;
    const QList<CaptureAnnotation> added = fill(document, 2);
    const qsizetype steps = document.undoStates().size();

    EXPECT_FALSE(document.add(added[0])) << "same id";
    CaptureAnnotation empty = box(5);
    empty.bounds = Rect(0, 0, 0, 10);
    EXPECT_FALSE(document.add(empty));
    document.remove(QUuid::createUuid());
    document.replace(added[1]);
    document.replace(empty);
    // Its id was never added, so replace finds nothing to exchange.
    CaptureAnnotation stranger = box(7);
    document.replace(stranger);
    EXPECT_EQ(document.undoStates().size(), steps);
    EXPECT_EQ(document.annotations(), added);

    // An empty replacement of a stored annotation is ignored too.
    CaptureAnnotation emptied = added[0];
    emptied.style.width = 0;
    document.replace(emptied);
    EXPECT_EQ(document.annotations(), added);
}

TEST(AnnotationDocumentTest, ReplaceKeepsOrderAndRemoveDropsEveryMatch)
{
    AnnotationDocument document;
    const QList<CaptureAnnotation> added = fill(document, 3);
    // The translated copy keeps its id, which is how replace finds the entry to exchange.
    const CaptureAnnotation moved = added[0].translated(5, 5);
    document.replace(moved);
    EXPECT_EQ(document.annotations(), (QList<CaptureAnnotation> {moved, added[1], added[2]}));

    // Two entries of one id can only come from a committed list; both leave together.
    QList<CaptureAnnotation> twice = document.annotations();
    twice.append(added[1]);
    document.commit(twice);
    document.remove(added[1].id);
    EXPECT_EQ(document.annotations(), (QList<CaptureAnnotation> {moved, added[2]}));
    document.undo();
    EXPECT_EQ(document.annotations(), twice);
}

TEST(AnnotationDocumentTest, VersionsSharePointStorage)
{
    AnnotationDocument document;
    CaptureAnnotation stroke;
    stroke.tool = AnnotationTool::pen;
    stroke.bounds = Rect(0, 0, 500, 1);
    for (int i = 0; i < 500; ++i)
        stroke.points.append({double(i), 0});
    ASSERT_TRUE(document.add(stroke));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(document.add(box(i)));
    // constData reads without detaching, so equal addresses mean that the versions still hold one
    // implicitly shared buffer.
    const CaptureCore::Point* storage = document.annotations().first().points.constData();
    for (const auto& version : document.undoStates()) {
        // The oldest version is the empty list from before the first addition and has no first
        // entry.
        if (!version.isEmpty()) {
            EXPECT_EQ(version.first().points.constData(), storage);
        }
    }
}
