#include <optional>

#include <gtest/gtest.h>

#include "capture-core/WindowSnapDrag.h"

using CaptureCore::Point;
using CaptureCore::Rect;
using CaptureCore::Size;
using CaptureCore::WindowSnapDrag;
using CaptureCore::WindowSnapGeometry;

namespace {

// The pin at (100, 300), 300 × 200; a 200 × 100 panel dragged by the pointer, which holds it
// at its own origin plus (10, 10).
const Rect kTarget(100, 300, 300, 200);
const Rect kVisible(0, 0, 1000, 800);
const Size kPanel {200, 100};
const Point kGrip {10, 10};

WindowSnapDrag::Target target(bool sameScreen = true)
{
    return WindowSnapDrag::Target {kTarget, kVisible, sameScreen};
}

// A panel that follows the pointer as the program's own drag moves it.
struct DraggedPanel {
    Rect frame;
    WindowSnapDrag drag {kPanel, std::nullopt};

    // The drag step: the window moves with the pointer, then the snap decides.
    WindowSnapDrag::Step moveTo(const Point& pointer, bool sameScreen = true)
    {
        frame = Rect(Point {pointer.x - kGrip.x, pointer.y - kGrip.y}, kPanel);
        return apply(pointer, sameScreen);
    }
    WindowSnapDrag::Step apply(const Point& pointer, bool sameScreen = true)
    {
        const WindowSnapDrag::Step step = drag.didMove(pointer, true, frame, target(sameScreen));
        if (step.origin)
            frame.origin = *step.origin;
        return step;
    }
};

// The pointer that puts the panel's left edge at `left` and its top level with the pin's top.
Point pointerForLeft(double left)
{
    return Point {left + kGrip.x, kTarget.maxY() - kPanel.height + kGrip.y};
}

}  // namespace

TEST(WindowSnapDrag, AttachesFollowsAndReleases)
{
    const double snappedLeft = kTarget.maxX() + WindowSnapGeometry::gap;
    struct Case {
        const char* name;
        double left;  // where the pointer alone would put the panel's left edge
        double expectedLeft;
        bool anchored;
    };
    // One drag, step by step: far away, within the acquisition distance, wandering within the
    // release distance, and pulled beyond it.
    const Case steps[] = {
        {"free, far to the right", snappedLeft + 100, snappedLeft + 100, false},
        {"within acquisition: attaches", snappedLeft + WindowSnapGeometry::acquisitionDistance - 2, snappedLeft, true},
        {"within release: stays", snappedLeft + WindowSnapGeometry::releaseDistance - 2, snappedLeft, true},
        {"beyond release: follows the pointer again", snappedLeft + WindowSnapGeometry::releaseDistance + 30,
            snappedLeft + WindowSnapGeometry::releaseDistance + 30, true},
    };
    DraggedPanel panel;
    for (const Case& c : steps) {
        SCOPED_TRACE(c.name);
        const WindowSnapDrag::Step step = panel.moveTo(pointerForLeft(c.left));
        EXPECT_FALSE(step.ended);
        EXPECT_DOUBLE_EQ(panel.frame.minX(), c.expectedLeft);
        EXPECT_EQ(panel.drag.isAnchored(), c.anchored);
    }
}

TEST(WindowSnapDrag, TheRawPositionComesFromTheAnchorsOnceSnapped)
{
    // While snapped the window stays put; a further pointer step is measured from where the
    // pointer was at the first snap, not from the snapped window.
    const double snappedLeft = kTarget.maxX() + WindowSnapGeometry::gap;
    DraggedPanel panel;
    panel.moveTo(pointerForLeft(snappedLeft + 100));
    panel.moveTo(pointerForLeft(snappedLeft + 6));
    ASSERT_DOUBLE_EQ(panel.frame.minX(), snappedLeft);
    // The window itself does not move with the pointer now: only the step decides.
    const Point far = pointerForLeft(snappedLeft + 6 + 40);
    ASSERT_TRUE(panel.apply(far).origin.has_value());
    EXPECT_DOUBLE_EQ(panel.frame.minX(), snappedLeft + 46);
}

TEST(WindowSnapDrag, RepeatedPointerCorrectsOnce)
{
    const double snappedLeft = kTarget.maxX() + WindowSnapGeometry::gap;
    DraggedPanel panel;
    panel.moveTo(pointerForLeft(snappedLeft + 5));
    ASSERT_DOUBLE_EQ(panel.frame.minX(), snappedLeft);
    // The same pointer again with the window pushed away: nothing happens.
    panel.frame.origin.x += 3;
    const WindowSnapDrag::Step again = panel.apply(pointerForLeft(snappedLeft + 5));
    EXPECT_FALSE(again.ended);
    EXPECT_FALSE(again.origin.has_value());
}

TEST(WindowSnapDrag, EndsOrRestarts)
{
    const double snappedLeft = kTarget.maxX() + WindowSnapGeometry::gap;
    const Point near = pointerForLeft(snappedLeft + 5);
    const Rect frame(Point {near.x - kGrip.x, near.y - kGrip.y}, kPanel);

    WindowSnapDrag released(kPanel, std::nullopt);
    EXPECT_TRUE(released.didMove(near, false, frame, target()).ended);

    WindowSnapDrag resized(kPanel, std::nullopt);
    EXPECT_TRUE(resized.didMove(near, true, Rect(frame.origin, Size {200, 140}), target()).ended);

    WindowSnapDrag targetGone(kPanel, std::nullopt);
    EXPECT_TRUE(targetGone.didMove(near, true, frame, std::nullopt).ended);

    // On another screen nothing snaps; back on the target's screen snapping resumes.
    DraggedPanel panel;
    panel.moveTo(near);
    ASSERT_TRUE(panel.drag.isAnchored());
    const WindowSnapDrag::Step elsewhere = panel.moveTo(pointerForLeft(snappedLeft + 4), false);
    EXPECT_FALSE(elsewhere.ended);
    EXPECT_FALSE(elsewhere.origin.has_value());
    EXPECT_FALSE(panel.drag.isAnchored());
    EXPECT_FALSE(panel.drag.attachment().has_value());
    panel.moveTo(pointerForLeft(snappedLeft + 3));
    EXPECT_DOUBLE_EQ(panel.frame.minX(), snappedLeft);
}
