/*
 * Checks how a capture session opens, and what is left of it once it has finished. The tests call
 * the session directly and read the effects back from its state, from real Qt windows, or from the
 * fixture's log of callbacks. Where windows matter, start() runs first, and events are processed
 * before anything is read that Qt settles through its event loop, such as the active window.
 * Frames are given in the model's points, so Qt geometry goes through ScreenCoordinates before the
 * two are compared.
 */
#include <algorithm>

#include <QApplication>
#include <QCursor>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "TestSupport.h"
#include "capture-core/PanelLayout.h"
#include "capture/overlay/OverlayWindow.h"
#include "capture/overlay/PreparedOverlays.h"
#include "capture/result-panel/ResultPanel.h"
#include "capture/toolbar/CaptureToolbar.h"
#include "platform/ScreenCoordinates.h"

using CaptureCore::Point;
using CaptureCore::Rect;
using Entry = SessionLog::Entry;

TEST(CaptureSessionLifecycle, FinishReportsOnceAndTheEndFollowsTheOwnerCallback)
{
    // Two calls leave one finish and one tour entry in the log, in that order: the owner's
    // callback runs before the tour hears of the end.
    SessionFixture fixture;
    fixture.session->finish(false);
    fixture.session->finish(false);

    EXPECT_TRUE(fixture.session->ended());
    EXPECT_EQ(fixture.log.finishes, 1);
    ASSERT_EQ(fixture.log.order, (QList<Entry> {Entry::finish, Entry::tour}));
    EXPECT_EQ(fixture.log.tourEvents.last(), CaptureTourEvent::ended());
}

TEST(CaptureSessionLifecycle, FinishingWithAPinSendsNoEndEvent)
{
    SessionFixture fixture;
    fixture.session->finish(true);
    EXPECT_EQ(fixture.log.finishes, 1);
    EXPECT_TRUE(fixture.log.tourEvents.isEmpty());
}

TEST(CaptureSessionLifecycle, FinishDropsLateResultsAndBlocksFurtherInput)
{
    SessionFixture fixture;
    fixture.select({10, 10}, {200, 150});
    // The end must renew this identity, so that a result requested under the old one can be
    // recognised as late.
    const QUuid before = fixture.session->recognitionID();
    fixture.session->finish(false);
    EXPECT_NE(fixture.session->recognitionID(), before);

    // Nothing changes an ended session.
    fixture.session->selectTool(AnnotationTool::pen);
    fixture.session->selectionMouseDown({300, 250});
    fixture.session->setAnnotationColor(AnnotationColor::blue);
    EXPECT_FALSE(fixture.session->annotationTool());
    // The drag from (10, 10) to (200, 150) made 190 × 140. The press at (300, 250) lies outside it
    // and would have replaced it in a running session.
    EXPECT_EQ(fixture.session->selection().rect(), Rect(10, 10, 190, 140));
    EXPECT_EQ(fixture.session->annotationStyle().color, AnnotationColor::red);
}

TEST(CaptureSessionLifecycle, StartOpensOneOverlayPerDisplayOnceAndFinishClosesThem)
{
    std::vector<CaptureCore::DisplaySnapshot> snapshots = {
        makeSnapshot(Rect(0, 0, 300, 600), 1, 1),
        makeSnapshot(Rect(300, 0, 300, 600), 1, 2),
        makeSnapshot(Rect(600, 0, 200, 600), 1, 3),
    };
    SessionFixture fixture(snapshots);
    // The pointer over the second display (Qt's y grows downward from the primary screen's top).
    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    // x = 450 falls in the second frame, which spans 300 to 600, so the overlay at index 1 is the
    // one expected to be active below.
    QCursor::setPos(coordinates.toQt(Point {450, 300}).toPoint());

    fixture.session->start();
    fixture.session->start();
    // Showing and activating windows is settled by events, so these have to run before the active
    // window is read.
    QCoreApplication::processEvents();

    ASSERT_EQ(fixture.session->overlays().size(), 3);
    for (qsizetype i = 0; i < 3; ++i) {
        const QPointer<OverlayWindow>& overlay = fixture.session->overlays()[i];
        ASSERT_TRUE(overlay);
        EXPECT_TRUE(overlay->isVisible());
        EXPECT_EQ(coordinates.toModel(QRectF(overlay->geometry())), snapshots[size_t(i)].frame());
    }
    EXPECT_EQ(QApplication::activeWindow(), fixture.session->overlays()[1].data());
    ASSERT_TRUE(fixture.session->toolbar());
    // The toolbar waits for the first valid selection.
    EXPECT_FALSE(fixture.session->toolbar()->isVisible());

    // The session empties its own list when it finishes. These guarded pointers outlive that, and
    // turn null when their widgets are destroyed.
    QList<QPointer<QWidget>> windows;
    for (const QPointer<OverlayWindow>& overlay : fixture.session->overlays())
        windows.append(overlay.data());
    windows.append(fixture.session->toolbar());

    fixture.session->finish(false);
    EXPECT_TRUE(fixture.session->overlays().isEmpty());
    EXPECT_FALSE(fixture.session->toolbar());
    EXPECT_FALSE(fixture.session->result());
    for (const QPointer<QWidget>& window : windows) {
        // Still there but hidden: finishing takes the windows off the screen within the call and
        // leaves their deletion for later.
        ASSERT_TRUE(window);
        EXPECT_FALSE(window->isVisible());
    }
    // Released later: an overlay once its backing store's memory has been freed on a worker.
    const auto released = [&windows] {
        return std::all_of(windows.cbegin(), windows.cend(), [](const QPointer<QWidget>& window) { return !window; });
    };
    // Waiting this way keeps the event loop running, which deferred deletion depends on.
    EXPECT_TRUE(QTest::qWaitFor(released, TestSupport::kPatientWaitMs));

    // Starting an ended session opens nothing.
    fixture.session->start();
    EXPECT_TRUE(fixture.session->overlays().isEmpty());
}

// Windows made while the screenshots were taken are shown over the displays whose frames they
// were made for; a display without one gets a new window, and a window whose display changed
// meanwhile is deleted unseen.
TEST(CaptureSessionLifecycle, StartShowsThePreparedWindowOfEachFrameAndDropsTheRest)
{
    const std::vector<CaptureCore::DisplaySnapshot> snapshots = {
        makeSnapshot(Rect(0, 0, 300, 600), 1, 1), makeSnapshot(Rect(300, 0, 300, 600), 1, 2)};
    auto prepared = std::make_unique<PreparedOverlays>();
    // The second display was 250 points wide when the capture began.
    prepared->prepare({Rect(0, 0, 300, 600), Rect(300, 0, 250, 600), Rect(0, 0, 300, 600)});
    // Prepared windows belong to no session yet, so they are looked up among the application's
    // top-level widgets by the frame they were made for.
    const auto preparedFor = [](const Rect& frame) {
        QList<QPointer<OverlayWindow>> found;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* overlay = qobject_cast<OverlayWindow*>(window); overlay && overlay->frame() == frame)
                found.append(overlay);
        }
        return found;
    };
    // This frame was asked for twice above, and the repeat must not make a second window.
    ASSERT_EQ(preparedFor(Rect(0, 0, 300, 600)).size(), 1);
    const QPointer<OverlayWindow> first = preparedFor(Rect(0, 0, 300, 600)).first();
    ASSERT_EQ(preparedFor(Rect(300, 0, 250, 600)).size(), 1);
    const QPointer<OverlayWindow> stale = preparedFor(Rect(300, 0, 250, 600)).first();
    // Before a session adopts it, a prepared window is hidden and has no view; both are there
    // after the start.
    EXPECT_FALSE(first->overlayView());
    EXPECT_FALSE(first->isVisible());

    SessionFixture fixture(snapshots);
    // Ownership of the prepared windows passes to the session, and this has to happen before
    // start(), which matches them against the snapshots.
    fixture.session->adoptPreparedOverlays(std::move(prepared));
    fixture.session->start();
    QCoreApplication::processEvents();

    ASSERT_EQ(fixture.session->overlays().size(), 2);
    EXPECT_EQ(fixture.session->overlays()[0], first);
    // It was made 250 points wide, while the snapshot at the same origin is 300 wide, so no frame
    // claimed it.
    EXPECT_FALSE(stale);
    for (size_t i = 0; i < snapshots.size(); ++i) {
        const QPointer<OverlayWindow>& overlay = fixture.session->overlays()[qsizetype(i)];
        ASSERT_TRUE(overlay);
        EXPECT_TRUE(overlay->isVisible());
        ASSERT_TRUE(overlay->overlayView());
        EXPECT_EQ(overlay->frame(), snapshots[i].frame());
    }
    fixture.session->finish(false);
}

TEST(CaptureSessionLifecycle, WithThePointerOutsideEveryDisplayTheFirstOverlayIsKey)
{
    SessionFixture fixture({makeSnapshot(Rect(0, 0, 200, 200), 1, 1), makeSnapshot(Rect(200, 0, 200, 200), 1, 2)});
    // The displays cover x from 0 to 400 and y from 0 to 200, so (700, 500) is over neither and
    // the first overlay is the fallback.
    QCursor::setPos(ScreenCoordinates::current().toQt(Point {700, 500}).toPoint());
    fixture.session->start();
    QCoreApplication::processEvents();
    ASSERT_EQ(fixture.session->overlays().size(), 2);
    EXPECT_EQ(QApplication::activeWindow(), fixture.session->overlays()[0].data());
}

TEST(CaptureSessionLifecycle, TheFirstValidSelectionPlacesTheToolbarBesideIt)
{
    SessionFixture fixture({makeSnapshot(Rect(0, 0, 800, 600))});
    fixture.session->start();
    fixture.select({100, 100}, {400, 300});

    CaptureToolbar* toolbar = fixture.session->toolbar();
    ASSERT_TRUE(toolbar);
    EXPECT_TRUE(toolbar->isVisible());
    const QSize natural = toolbar->naturalSize();
    // The expected frame comes from the layout function itself. What is checked is that the
    // session feeds it the selection, the natural size and the right screen, and converts the
    // answer correctly.
    const Rect expected = CaptureCore::PanelLayout::toolbar(fixture.session->selection().rect(),
        {double(natural.width()), double(natural.height())}, fixture.session->selectionScreenFrame());
    EXPECT_EQ(ScreenCoordinates::current().toModel(QRectF(toolbar->geometry())), expected);

    // A new press outside the selection puts the toolbar away until the next selection.
    fixture.session->selectionMouseDown({600, 500});
    EXPECT_FALSE(toolbar->isVisible());
}

TEST(CaptureSessionLifecycle, DisplayBoundsAndTheSelectionsScreen)
{
    SessionFixture fixture({makeSnapshot(Rect(0, 0, 400, 300), 1, 1), makeSnapshot(Rect(400, 100, 200, 100), 2, 2)});
    // The bounds are the union of both frames: x runs from 0 to 400 + 200 = 600, and y from 0 to
    // 300, because the second display ends at 200. Corners that no display covers are included.
    EXPECT_EQ(fixture.session->displayBounds(), Rect(0, 0, 600, 300));

    // One screen on the offscreen platform: it holds every selection, or none, and wins.
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    fixture.select({10, 10}, {100, 100});
    EXPECT_EQ(fixture.session->selectionScreenFrame(), ScreenCoordinates::current().visibleFrame(screen));

    std::vector<CaptureCore::DisplaySnapshot> none;
    AnnotationPreferences preferences;
    CaptureSession empty(none, preferences, CaptureIntent::capture, ShortcutConfiguration::standard());
    EXPECT_TRUE(empty.displayBounds().isNull());
}

TEST(CaptureSessionLifecycle, TheResultPanelsCloseButtonIsIgnoredDuringTheTour)
{
    SessionFixture fixture;
    fixture.session->start();
    ResultPanel* panel = fixture.session->result();
    ASSERT_TRUE(panel);

    // Closing cancels the processing, which renews the request identity.
    fixture.session->setTourInteraction(CaptureTourInteraction::reading());
    // Read after the tour setting, so that only the close button could be the cause of a change.
    const QUuid before = fixture.session->recognitionID();
    panel->performClose();
    EXPECT_EQ(fixture.session->recognitionID(), before);

    // The same call now goes through, which shows that the tour held it back and not a lack of
    // anything to close.
    fixture.session->setTourInteraction(std::nullopt);
    panel->performClose();
    EXPECT_NE(fixture.session->recognitionID(), before);
}
