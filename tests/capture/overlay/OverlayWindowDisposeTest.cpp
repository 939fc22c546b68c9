// An overlay disposed at the end of a capture, on the offscreen platform: its backing store is
// plain heap memory there, so it goes at once, and whatever asks, it is never shown again.
#include <QApplication>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "OverlayTestSupport.h"
#include "TestSupport.h"
#include "capture/overlay/OverlayWindow.h"

TEST(OverlayWindowDisposeTest, ADisposedOverlayIsNeverShownAgainAndIsDeleted)
{
    OverlayFixture fixture;
    const QPointer<OverlayWindow> overlay = fixture.session->overlays().value(0);
    ASSERT_TRUE(overlay);
    overlay->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay.data(), TestSupport::kPatientWaitMs));

    overlay->dispose();
    EXPECT_FALSE(overlay->isVisible());
    // Showing it again (a stale pointer, a resumed capture) leaves it hidden: its backing
    // store's pages may be gone.
    overlay->show();
    overlay->setVisible(true);
    EXPECT_FALSE(overlay->isVisible());
    // Twice is once.
    overlay->dispose();
    EXPECT_TRUE(QTest::qWaitFor([&overlay] { return overlay.isNull(); }, TestSupport::kPatientWaitMs));
}

TEST(OverlayWindowDisposeTest, AnOverlayNeverShownIsDisposedToo)
{
    OverlayFixture fixture;
    const QPointer<OverlayWindow> overlay = new OverlayWindow(patternSnapshot(kLeftFrame, kLeftColor, 7), fixture.session.get());
    overlay->dispose();
    overlay->show();
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&overlay] { return overlay.isNull(); }, TestSupport::kPatientWaitMs));
}
