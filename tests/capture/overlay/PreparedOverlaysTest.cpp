// Overlay windows kept from one capture for the next (as a native Wayland client), on the
// offscreen platform with the two screens of two-screens.json.
#include <algorithm>
#include <memory>
#include <vector>

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "OverlayTestSupport.h"
#include "TestSupport.h"
#include "capture/overlay/OverlayView.h"
#include "capture/overlay/OverlayWindow.h"
#include "capture/overlay/PreparedOverlays.h"
#include "platform/BackingStorePages.h"
#include "shell/ShortcutConfiguration.h"

using CaptureCore::Rect;

namespace {

const QColor kNextLeftColor(30, 60, 200);
const QColor kNextRightColor(230, 200, 40);

std::unique_ptr<CaptureSession> startedSession(AnnotationPreferences& preferences, std::unique_ptr<PreparedOverlays> prepared)
{
    std::vector<CaptureCore::DisplaySnapshot> snapshots;
    snapshots.push_back(patternSnapshot(kLeftFrame, kNextLeftColor, 1));
    snapshots.push_back(patternSnapshot(kRightFrame, kNextRightColor, 2, 2));
    auto session = std::make_unique<CaptureSession>(
        std::move(snapshots), preferences, CaptureIntent::capture, ShortcutConfiguration::standard());
    session->adoptPreparedOverlays(std::move(prepared));
    session->start();
    QApplication::processEvents();
    return session;
}

// The next capture started on the kept windows, beside one started on windows made afresh for
// the same screens; both are finished when it goes.
struct KeptBesideFresh {
    explicit KeptBesideFresh(std::unique_ptr<PreparedOverlays> kept)
        : next(startedSession(nextPreferences, std::move(kept)))
        , fresh(startedSession(freshPreferences, nullptr))
    { }
    ~KeptBesideFresh()
    {
        next->finish(false);
        fresh->finish(false);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Whether the next capture shows `kept`, in that order, and the fresh one as many windows.
    ::testing::AssertionResult showsKept(const QList<QPointer<OverlayWindow>>& kept) const
    {
        if (next->overlays().size() != kept.size() || fresh->overlays().size() != kept.size())
            return ::testing::AssertionFailure() << "next shows " << next->overlays().size() << " windows, fresh "
                                                 << fresh->overlays().size() << ", kept " << kept.size();
        for (qsizetype i = 0; i < kept.size(); ++i) {
            if (!kept[i] || next->overlays()[i].data() != kept[i].data())
                return ::testing::AssertionFailure() << "window " << i << " is not the kept one";
        }
        return ::testing::AssertionSuccess();
    }
    AnnotationPreferences nextPreferences;
    AnnotationPreferences freshPreferences;
    const std::unique_ptr<CaptureSession> next;
    const std::unique_ptr<CaptureSession> fresh;
};

QList<OverlayView*> visibleViews(OverlayWindow* window)
{
    QList<OverlayView*> views;
    for (OverlayView* view : window->findChildren<OverlayView*>()) {
        if (view->isVisibleTo(window))
            views.append(view);
    }
    return views;
}

// What `window`'s backing store holds now: the pixels its last paint left there.
QImage backingStorePixels(QWidget* window)
{
    const BackingStorePages::Buffer buffer = BackingStorePages::buffer(window);
    if (buffer.isNull())
        return {};
    return QImage(buffer.bits, buffer.size.width(), buffer.size.height(), buffer.bytesPerLine, buffer.format).copy();
}

}  // namespace

// The windows a capture showed come back hidden and without their views, and the next capture
// shows them again with its own snapshots, drawn exactly as in windows made for it.
TEST(PreparedOverlaysTest, TheNextCaptureShowsTheKeptWindowsAsItWouldNewOnes)
{
    auto kept = std::make_unique<PreparedOverlays>();
    OverlayFixture fixture;
    fixture.session->keepOverlay = [&kept](OverlayWindow* window) { kept->keep(window); };
    QList<QPointer<OverlayWindow>> windows;
    QList<QPointer<OverlayView>> oldViews;
    for (const QPointer<OverlayWindow>& overlay : fixture.session->overlays()) {
        ASSERT_TRUE(overlay && overlay->isVisible());
        windows.append(overlay);
        oldViews.append(overlay->overlayView());
    }
    ASSERT_EQ(windows.size(), 2);

    fixture.session->finish(false);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(kept->size(), 2u);
    for (qsizetype i = 0; i < windows.size(); ++i) {
        ASSERT_TRUE(windows[i]) << "kept window " << i << " was deleted";
        EXPECT_FALSE(windows[i]->isVisible());
        EXPECT_FALSE(windows[i]->overlayView());
        EXPECT_FALSE(oldViews[i]) << "the view of window " << i << " outlived its capture";
    }

    const KeptBesideFresh captures(std::move(kept));
    ASSERT_TRUE(captures.showsKept(windows));
    for (qsizetype i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE(i);
        OverlayWindow* reused = windows[i].data();
        EXPECT_TRUE(reused->isVisible());
        ASSERT_TRUE(reused->overlayView());
        EXPECT_EQ(visibleViews(reused), QList<OverlayView*> {reused->overlayView()});
        EXPECT_EQ(reused->grab().toImage(), captures.fresh->overlays()[i]->grab().toImage());
    }
}

// What the kept set holds follows the displays: a window whose display is gone or changed size
// is disposed of at the next capture, and one frame never has two windows.
TEST(PreparedOverlaysTest, PrepareDropsWindowsOfChangedDisplaysAndKeepHoldsOnePerFrame)
{
    const Rect narrowed(600, 0, 250, 400);
    PreparedOverlays prepared;
    prepared.prepare({kLeftFrame, kRightFrame});
    ASSERT_EQ(prepared.size(), 2u);
    OverlayWindow* left = prepared.take(kLeftFrame);
    ASSERT_TRUE(left);
    const QPointer<OverlayWindow> right = prepared.take(kRightFrame);
    ASSERT_TRUE(right);
    EXPECT_FALSE(prepared.take(kRightFrame));

    prepared.keep(left);
    prepared.keep(right);
    // A second window for a frame already held goes.
    const QPointer<OverlayWindow> duplicate = new OverlayWindow(kLeftFrame);
    prepared.keep(duplicate);
    EXPECT_EQ(prepared.size(), 2u);
    EXPECT_TRUE(QTest::qWaitFor([&duplicate] { return duplicate.isNull(); }, TestSupport::kPatientWaitMs));

    // The right display became narrower: its old window goes, a new one is made.
    prepared.prepare({kLeftFrame, narrowed});
    EXPECT_EQ(prepared.size(), 2u);
    EXPECT_TRUE(QTest::qWaitFor([&right] { return right.isNull(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(prepared.take(kLeftFrame), left);
    std::unique_ptr<OverlayWindow> made(prepared.take(narrowed));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->frame(), narrowed);
    delete left;
}

// After a while without a capture the kept windows let go of their screen-sized buffers and
// stay; prepare() gives each its buffer back before the next capture, which paints into it
// exactly what a window made for it paints into its own.
TEST(PreparedOverlaysTest, ReleasedBuffersComeBackAtTheNextPrepare)
{
    auto kept = std::make_unique<PreparedOverlays>();
    kept->prepare({kLeftFrame, kRightFrame});
    const QPointer<OverlayWindow> left = kept->take(kLeftFrame);
    const QPointer<OverlayWindow> right = kept->take(kRightFrame);
    ASSERT_TRUE(left && right);
    const QList<QPointer<OverlayWindow>> windows {left, right};
    QList<QSize> screenSizes;
    for (const QPointer<OverlayWindow>& window : windows) {
        EXPECT_TRUE(window->holdsBackingStore());
        screenSizes.append(BackingStorePages::buffer(window).size);
        kept->keep(window);
    }
    EXPECT_EQ(screenSizes[0], QSize(int(kLeftFrame.width()), int(kLeftFrame.height())));
    EXPECT_EQ(screenSizes[1], QSize(int(kRightFrame.width()), int(kRightFrame.height())));

    kept->releaseBuffers();
    ASSERT_EQ(kept->size(), 2u);
    for (const QPointer<OverlayWindow>& window : windows) {
        ASSERT_TRUE(window) << "a window went with its buffer";
        EXPECT_FALSE(window->holdsBackingStore());
        const QSize released = BackingStorePages::buffer(window).size;
        EXPECT_LE(released.width() * released.height(), 4) << released.width() << "x" << released.height();
    }
    // Released twice, or with nothing to release, changes nothing.
    kept->releaseBuffers();

    kept->prepare({kLeftFrame, kRightFrame});
    for (qsizetype i = 0; i < windows.size(); ++i) {
        ASSERT_TRUE(windows[i]);
        EXPECT_TRUE(windows[i]->holdsBackingStore());
        EXPECT_EQ(BackingStorePages::buffer(windows[i]).size, screenSizes[i]);
    }

    const KeptBesideFresh captures(std::move(kept));
    ASSERT_TRUE(captures.showsKept(windows));
    for (qsizetype i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE(i);
        OverlayWindow* reused = windows[i].data();
        OverlayWindow* made = captures.fresh->overlays()[i].data();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return backingStorePixels(reused).size() == screenSizes[i] && backingStorePixels(made).size() == screenSizes[i];
        }, TestSupport::kPatientWaitMs));
        QApplication::processEvents();
        const QImage reusedPixels = backingStorePixels(reused);
        EXPECT_FALSE(reusedPixels.isNull());
        EXPECT_EQ(reusedPixels, backingStorePixels(made));
    }
}
