/*
 * Checks how captureDisplays turns a backend's screens into snapshots, how failures and
 * cancellation end it, and what the X11 backend refuses. Most tests fill in the fields of an
 * in-memory backend, run the task to its end with taskResult and then read the requests the
 * backend recorded. Every screen is first matched to a display by id, then the screenshots are
 * taken one after another, and the snapshots come back in screen order. The last test changes
 * environment variables of the whole process and puts them back at its end.
 */
#include <memory>

#include <QGuiApplication>

#include <gtest/gtest.h>

#include "TaskResult.h"
#include "capture-core/SnapshotError.h"
#include "capture/display/DisplayCapture.h"
#include "platform/memory/InMemoryDisplayCapture.h"
#include "platform/x11/X11DisplayCapture.h"

using CaptureCore::Rect;
using CaptureCore::SnapshotError;

namespace {

// Two screens side by side: a scale-2 primary of 1440 × 900 points and a scale-1 screen of
// 1920 × 1200 points to its right, whose top is level with the primary's.
std::unique_ptr<InMemoryDisplayCapture> twoScreens()
{
    auto backend = std::make_unique<InMemoryDisplayCapture>();
    // Frames are in points with y growing upward: the right screen spans -300 to -300 + 1200 =
    // 900, which is the primary's top edge.
    backend->screenList = {
        {QStringLiteral("left"), 11u, Rect(0, 0, 1440, 900), 2},
        {QStringLiteral("right"), 22u, Rect(1440, -300, 1920, 1200), 1},
    };
    // The displays are listed in the opposite order to the screens, so a match by position instead
    // of by id would swap the two pictures. Their rectangles are in pixels, which is why the left
    // one is 2880 × 1800.
    backend->displays = {{22u, QRect(2880, 0, 1920, 1200)}, {11u, QRect(0, 0, 2880, 1800)}};
    QImage left(2880, 1800, QImage::Format_ARGB32_Premultiplied);
    left.fill(QColor(200, 10, 10));
    backend->pictures[11u] = left;
    return backend;
}

std::vector<CaptureCore::DisplaySnapshot> capture(DisplayCaptureBackend& backend, CancellationToken token = {})
{
    // taskResult hands back the task's value or throws its error, which captureError relies on.
    return taskResult(captureDisplays(backend, token));
}

template <typename Error>
Error captureError(DisplayCaptureBackend& backend, CancellationToken token = {})
{
    // The expected error is returned as a copy, so that the caller can look at it after the
    // handler has ended. For anything else there is no value to return: ADD_FAILURE only records
    // the problem, and the throw is what leaves the function.
    try {
        capture(backend, token);
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
        throw;
    }
    ADD_FAILURE() << "the capture did not fail";
    throw std::logic_error("no error");
}

}  // namespace

TEST(CaptureDisplaysTest, CapturesEachScreenInOrderAtItsOwnPixelSize)
{
    auto backend = twoScreens();
    // The right screen was moved by the time its screenshot arrived: the snapshot keeps the new frame.
    backend->framesAfterScreenshot[QStringLiteral("right")] = Rect(1440, 0, 1920, 1200);

    const auto snapshots = capture(*backend);

    // This has to be an ASSERT, because the lines below index both snapshots.
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0].id(), 11u);
    EXPECT_EQ(snapshots[0].frame(), Rect(0, 0, 1440, 900));
    EXPECT_EQ(snapshots[0].image().width(), 2880);
    EXPECT_EQ(snapshots[0].image().height(), 1800);
    EXPECT_DOUBLE_EQ(snapshots[0].scale(), 2);
    // The colour (200, 10, 10) is c8 0a 0a in hexadecimal with full alpha in front. Finding it in
    // the first snapshot shows that the left screen got the picture of display 11.
    EXPECT_EQ(snapshots[0].image().pixel(17, 1700), 0xffc80a0au);
    EXPECT_EQ(snapshots[1].id(), 22u);
    EXPECT_EQ(snapshots[1].frame(), Rect(1440, 0, 1920, 1200));
    EXPECT_EQ(snapshots[1].image().width(), 1920);
    EXPECT_DOUBLE_EQ(snapshots[1].scale(), 1);

    // One screenshot per screen, one after another, at points × scale.
    ASSERT_EQ(backend->screenshotRequests.size(), 2u);
    EXPECT_EQ(backend->screenshotRequests[0], std::make_pair(11u, QSize(2880, 1800)));
    EXPECT_EQ(backend->screenshotRequests[1], std::make_pair(22u, QSize(1920, 1200)));
}

TEST(CaptureDisplaysTest, TruncatesFractionalPixelSizes)
{
    InMemoryDisplayCapture backend;
    backend.screenList = {{QStringLiteral("only"), 5u, Rect(0, 0, 1280.5, 720.75), 1.5}};
    backend.displays = {{5u, QRect(0, 0, 1921, 1081)}};
    capture(backend);
    ASSERT_EQ(backend.screenshotRequests.size(), 1u);
    EXPECT_EQ(backend.screenshotRequests[0].second, QSize(1920, 1081));
}

// A display that belongs to no screen is left out without an error.
TEST(CaptureDisplaysTest, NoScreensGiveNoSnapshotsButStillAskForTheDisplays)
{
    InMemoryDisplayCapture backend;
    backend.displays = {{1u, QRect(0, 0, 10, 10)}};
    EXPECT_TRUE(capture(backend).empty());
    EXPECT_EQ(backend.shareableRequests, 1);

    // Asking for the displays matters even without screens: it is how a refusal or failure of the
    // platform still reaches the caller.
    backend.shareableError = PlatformError(PlatformError::kScreenCaptureDomain, -3802, QStringLiteral("no"));
    EXPECT_EQ(captureError<PlatformError>(backend).code(), -3802);
}

TEST(CaptureDisplaysTest, AScreenThatCannotBeIdentifiedOrHasGoneFailsTheWholeCapture)
{
    // The second screen's display vanished between the screen list and the shareable content.
    auto gone = twoScreens();
    // The first entry is display 22, so the left screen could still be matched and captured, yet
    // the capture fails as a whole.
    gone->displays.erase(gone->displays.begin());
    EXPECT_EQ(captureError<SnapshotError>(*gone), SnapshotError::empty());
    // Every screen is matched before any is copied: nothing is taken for a capture that cannot
    // be whole.
    EXPECT_TRUE(gone->screenshotRequests.empty());

    // A screen without a display id.
    auto anonymous = twoScreens();
    anonymous->screenList[0].displayID.reset();
    EXPECT_EQ(captureError<SnapshotError>(*anonymous), SnapshotError::empty());
    EXPECT_TRUE(anonymous->screenshotRequests.empty());
}

TEST(CaptureDisplaysTest, PassesPlatformFailuresThroughUnchanged)
{
    const PlatformError underlying(QStringLiteral("X11"), 8, QStringLiteral("BadMatch"));
    const PlatformError failure(PlatformError::kScreenCaptureDomain, -3802, QStringLiteral("grab failed"),
        std::make_shared<PlatformError>(underlying));

    auto screenshotFails = twoScreens();
    // Only the right screen fails, and the caller gets the error in place of the left screen's
    // snapshot.
    screenshotFails->screenshotErrors.emplace(22u, failure);
    const PlatformError seen = captureError<PlatformError>(*screenshotFails);
    EXPECT_EQ(seen.domain(), failure.domain());
    EXPECT_EQ(seen.code(), failure.code());
    EXPECT_EQ(seen.localizedDescription(), failure.localizedDescription());
    // The next line follows this pointer, so a lost underlying error has to stop the test here.
    ASSERT_NE(seen.underlying(), nullptr);
    EXPECT_EQ(seen.underlying()->code(), 8);

    auto blank = twoScreens();
    blank->capturedImagesError = PlatformError(
        PlatformError::kScreenCaptureDomain, PlatformError::kScreenCaptureNotPermitted, QStringLiteral("refused"));
    EXPECT_EQ(captureError<PlatformError>(*blank).code(), PlatformError::kScreenCaptureNotPermitted);
}

TEST(CaptureDisplaysTest, CancellationBetweenScreensEndsTheCaptureWithoutSnapshots)
{
    auto backend = twoScreens();
    CancellationToken token;
    // The callback cancels the token while the first screenshot is being taken. captureError
    // receives a copy of that token, so the test also depends on copies sharing their cancelled
    // state.
    backend->onScreenshot = [&](const ShareableDisplay&, QSize) { token.cancel(); };
    // The returned error is not needed: captureError itself fails the test if anything but
    // TaskCancelled comes out.
    captureError<TaskCancelled>(*backend, token);
    // Cancellation is seen before the next screen, not during a screenshot.
    EXPECT_EQ(backend->screenshotRequests.size(), 1u);

    auto cancelledEarly = twoScreens();
    CancellationToken early;
    early.cancel();
    // With the token cancelled beforehand, the check ahead of the first screen already ends the
    // capture.
    captureError<TaskCancelled>(*cancelledEarly, early);
    EXPECT_TRUE(cancelledEarly->screenshotRequests.empty());
}

TEST(CaptureDisplaysTest, HandsTheScreensFramesToTheWorkDoneWhileTheScreenshotsAreTaken)
{
    auto backend = twoScreens();
    // Each call adds its own list, so the size shows how often the work ran and the entries show
    // which frames it was given.
    std::vector<std::vector<Rect>> calls;
    size_t requestsWhenCalled = 0;
    const auto whileTaking = [&](const std::vector<Rect>& frames) {
        calls.push_back(frames);
        // The count is read inside the callback, because afterwards it would be 2 whenever the
        // work had run.
        requestsWhenCalled = backend->screenshotRequests.size();
    };
    const auto snapshots = taskResult(captureDisplays(*backend, CancellationToken(), whileTaking));
    EXPECT_EQ(snapshots.size(), 2u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0] == (std::vector<Rect> {Rect(0, 0, 1440, 900), Rect(1440, -300, 1920, 1200)}));
    // Once the screenshots have been asked for.
    EXPECT_GE(requestsWhenCalled, 1u);

    // A capture that fails before asking for any does no such work.
    calls.clear();
    // The missing id is noticed while the screens are being matched, which comes before the first
    // screenshot and so before the work.
    backend->screenList[1].displayID.reset();
    EXPECT_THROW(taskResult(captureDisplays(*backend, CancellationToken(), whileTaking)), SnapshotError);
    EXPECT_TRUE(calls.empty());
}

TEST(CaptureDisplaysTest, DoesTheWorkAsSoonAsTheDisplaysAreAskedForWhereThePicturesComeWithThem)
{
    // The desktop portal's backend: one picture of the layout, taken while the displays are
    // listed, which its screenshots only cut.
    auto backend = twoScreens();
    backend->picturesWithDisplays = true;
    std::vector<std::vector<Rect>> calls;
    int listingsWhenCalled = 0;
    size_t screenshotsWhenCalled = 0;
    const auto whileTaking = [&](const std::vector<Rect>& frames) {
        calls.push_back(frames);
        listingsWhenCalled = backend->shareableRequests;
        screenshotsWhenCalled = backend->screenshotRequests.size();
    };
    EXPECT_EQ(taskResult(captureDisplays(*backend, CancellationToken(), whileTaking)).size(), 2u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0] == (std::vector<Rect> {Rect(0, 0, 1440, 900), Rect(1440, -300, 1920, 1200)}));
    // One listing and no screenshot at the time of the call place the work between the two steps.
    // With the backend's default setting, the test above expects at least one screenshot request
    // by then.
    EXPECT_EQ(listingsWhenCalled, 1);
    EXPECT_EQ(screenshotsWhenCalled, 0u);

    // Without screens there is nothing to prepare.
    calls.clear();
    // The capture still succeeds with an empty result, so here it is the lack of screens and not
    // an error that keeps the work from running.
    backend->screenList.clear();
    EXPECT_TRUE(taskResult(captureDisplays(*backend, CancellationToken(), whileTaking)).empty());
    EXPECT_TRUE(calls.empty());
}

TEST(CaptureDisplaysTest, KeepsASharedBackendUntilTheCaptureHasEnded)
{
    std::shared_ptr<InMemoryDisplayCapture> backend = twoScreens();
    // A weak pointer watches the backend without keeping it alive. Once the shared one has been
    // moved into the call, the test owns no reference.
    const std::weak_ptr<InMemoryDisplayCapture> given = backend;
    // The task holds the backend: the caller may drop its own reference at once.
    auto capture = captureDisplays(std::move(backend), CancellationToken());
    const auto snapshots = taskResult(std::move(capture));
    EXPECT_EQ(snapshots.size(), 2u);
    // The backend must be gone as soon as the task has ended; a reference left behind anywhere
    // would keep it from expiring.
    EXPECT_TRUE(given.expired());
}

TEST(X11DisplayCaptureTest, RefusesWithoutAnXConnectionAsNotPermitted)
{
    // The tests run on the offscreen platform: no X server to read from.
    ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // The lookup puts marks around the text, so a description that skipped it can be told from one
    // that went through it.
    X11DisplayCapture backend([](const QString& text) { return QStringLiteral("«%1»").arg(text); });
    EXPECT_FALSE(backend.isCapturePermitted());
    try {
        taskResult(backend.shareableDisplays());
        FAIL() << "capture was not refused";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.domain(), PlatformError::kScreenCaptureDomain);
        EXPECT_EQ(error.code(), PlatformError::kScreenCaptureNotPermitted);
        // The description went through the text lookup.
        EXPECT_EQ(error.localizedDescription(),
            QStringLiteral("«%1»").arg(QString::fromUtf8(X11DisplayCapture::kNotPermittedText)));
        // The backend's refusal has to carry the very domain and code that captureFailureMessage
        // looks for, or the user would see the general failure text.
        EXPECT_TRUE(captureFailureMessage(error).isPermission);
    }
}

TEST(X11DisplayCaptureTest, OnlyAWaylandSessionRefusesACaptureThatIsBlackOnEveryScreen)
{
    X11DisplayCapture backend;
    QImage black(64, 32, QImage::Format_ARGB32_Premultiplied);
    black.fill(QColor(0, 0, 0));
    QImage almostBlack = black.copy();
    // A single blue step in the very last pixel makes the picture count as content, so the check
    // has to reach every pixel and allow no margin for nearly black.
    almostBlack.setPixel(63, 31, qRgb(0, 0, 1));

    struct Case {
        const char* what;
        const char* waylandDisplay;  // none: unset
        const char* sessionType;
        std::vector<QImage> images;
        bool refused;
    };
    // A refusal needs three things together: either variable pointing to Wayland, at least one
    // image, and every image fully black. On X11 the same black pictures are accepted, since a
    // wallpaper can be black.
    const Case cases[] = {
        {"X11, black wallpaper on every screen", nullptr, "x11", {black, black}, false},
        {"X11, one black screen", nullptr, "x11", {black, almostBlack}, false},
        {"no session type, all black", nullptr, nullptr, {black}, false},
        {"Wayland display, all black", "wayland-0", nullptr, {black, black}, true},
        {"Wayland session type, all black", nullptr, "wayland", {black}, true},
        {"Wayland, one screen with content", "wayland-0", "wayland", {black, almostBlack}, false},
        {"Wayland, nothing captured", "wayland-0", "wayland", {}, false},
    };
    // These variables belong to the process, so their values are saved for the tests that run
    // later.
    const QByteArray savedDisplay = qgetenv("WAYLAND_DISPLAY");
    const QByteArray savedType = qgetenv("XDG_SESSION_TYPE");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both variables are set or removed for each case, so that nothing from the previous case
        // or from the session running the tests decides the result.
        if (c.waylandDisplay)
            qputenv("WAYLAND_DISPLAY", c.waylandDisplay);
        else
            qunsetenv("WAYLAND_DISPLAY");
        if (c.sessionType)
            qputenv("XDG_SESSION_TYPE", c.sessionType);
        else
            qunsetenv("XDG_SESSION_TYPE");
        bool refused = false;
        try {
            backend.checkCapturedImages(c.images);
        } catch (const PlatformError& error) {
            refused = true;
            EXPECT_EQ(error.code(), PlatformError::kScreenCaptureNotPermitted);
        }
        // An EXPECT lets the loop go on after a mismatch; an ASSERT would leave the test before
        // the variables are restored.
        EXPECT_EQ(refused, c.refused);
    }
    qputenv("WAYLAND_DISPLAY", savedDisplay);
    qputenv("XDG_SESSION_TYPE", savedType);
    // qgetenv returns an empty array for a variable that is not set, so an empty saved value is
    // put back by removing the variable.
    if (savedDisplay.isEmpty())
        qunsetenv("WAYLAND_DISPLAY");
    if (savedType.isEmpty())
        qunsetenv("XDG_SESSION_TYPE");
}
