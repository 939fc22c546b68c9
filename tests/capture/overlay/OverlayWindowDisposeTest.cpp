// An overlay disposed at the end of a capture, on the offscreen platform: its backing store is
// plain heap memory there, so it goes at once, and whatever asks, it is never shown again.
// Where a display server shares that memory, the window goes only once the server has caught up.
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "OverlayTestSupport.h"
#include "TestSupport.h"
#include "capture/overlay/OverlayWindow.h"
#include "platform/BackingStorePages.h"
#include "platform/WindowSystemBackend.h"
#include "platform/memory/InMemoryWindowSystem.h"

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

// Deleting a window whose backing store the X server shares waits on the interface thread for
// the server's answer: the window, its pages freed on a worker once the server had read them,
// goes only a while later and after one more round trip, made on a worker.
TEST(OverlayWindowDisposeTest, AnOverlayTheServerSharesGoesOnlyAfterAWhileAndOnceTheServerCaughtUp)
{
    struct Server {
        std::atomic<int> roundTrips {0};
        std::atomic<bool> answers {false};
    };
    const auto server = std::make_shared<Server>();
    WindowSystemBackend::Capabilities capabilities = InMemoryWindowSystem::offscreenCapabilities();
    capabilities.backingStoreSharedWithServer = true;
    auto windowSystem = std::make_shared<InMemoryWindowSystem>(capabilities);
    // The first round trip (before the pages are freed) is answered at once; a later one waits
    // until the test lets the server answer.
    windowSystem->setServerRoundTrip([server] {
        if (server->roundTrips.fetch_add(1) == 0)
            return;
        while (!server->answers.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    WindowSystemBackend::install(windowSystem);
    struct Uninstall {
        ~Uninstall() { WindowSystemBackend::install(nullptr); }
    } uninstall;

    OverlayFixture fixture;
    // However the test ends, the server answers before the session goes.
    struct AnswerAtTheEnd {
        std::shared_ptr<Server> server;
        ~AnswerAtTheEnd() { server->answers = true; }
    } answerAtTheEnd {server};
    const QPointer<OverlayWindow> overlay = fixture.session->overlays().value(0);
    ASSERT_TRUE(overlay);
    overlay->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay.data(), TestSupport::kPatientWaitMs));

    QElapsedTimer sinceDisposed;
    sinceDisposed.start();
    overlay->dispose();
    ASSERT_TRUE(QTest::qWaitFor([&server] { return server->roundTrips.load() >= 2; },
        BackingStorePages::kQuietDeletionDelayMs + TestSupport::kPatientWaitMs));
    // A timer this long may fire up to 5 % early.
    EXPECT_GE(sinceDisposed.elapsed(), BackingStorePages::kQuietDeletionDelayMs * 9 / 10);
    QTest::qWait(100);
    EXPECT_FALSE(overlay.isNull()) << "deleted before the server caught up";

    server->answers = true;
    EXPECT_TRUE(QTest::qWaitFor([&overlay] { return overlay.isNull(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(server->roundTrips.load(), 2);
}

// A finished capture's overlays, their pages freed, all wait for a server that has fallen
// behind, however long past the usual delay, and all go once it has caught up.
TEST(OverlayWindowDisposeTest, AFinishedCapturesOverlaysGoOnlyOnceTheServerCaughtUp)
{
    struct Server {
        std::atomic<int> roundTrips {0};
        std::atomic<bool> holding {false};
    };
    const auto server = std::make_shared<Server>();
    WindowSystemBackend::Capabilities capabilities = InMemoryWindowSystem::offscreenCapabilities();
    capabilities.backingStoreSharedWithServer = true;
    auto windowSystem = std::make_shared<InMemoryWindowSystem>(capabilities);
    windowSystem->setServerRoundTrip([server] {
        ++server->roundTrips;
        while (server->holding.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    WindowSystemBackend::install(windowSystem);
    struct Uninstall {
        ~Uninstall() { WindowSystemBackend::install(nullptr); }
    } uninstall;

    OverlayFixture fixture;
    struct AnswerAtTheEnd {
        std::shared_ptr<Server> server;
        ~AnswerAtTheEnd() { server->holding = false; }
    } answerAtTheEnd {server};
    fixture.drag(CaptureCore::Point {100, 100}, CaptureCore::Point {300, 250});
    QList<QPointer<QWidget>> windows;
    for (const QPointer<OverlayWindow>& overlay : fixture.session->overlays())
        windows.append(overlay.data());
    ASSERT_EQ(windows.size(), 2);

    // The server answers the round trips made before each overlay's pages are freed, then
    // falls behind.
    fixture.session->finish(false);
    ASSERT_TRUE(QTest::qWaitFor([&server] { return server->roundTrips.load() >= 2; }, TestSupport::kPatientWaitMs));
    server->holding = true;
    QTest::qWait(BackingStorePages::kQuietDeletionDelayMs + 500);
    EXPECT_GE(server->roundTrips.load(), 3);
    for (const QPointer<QWidget>& window : windows)
        EXPECT_FALSE(window.isNull()) << "deleted before the server caught up";

    server->holding = false;
    EXPECT_TRUE(QTest::qWaitFor(
        [&windows] { return std::all_of(windows.begin(), windows.end(), [](const auto& w) { return w.isNull(); }); },
        BackingStorePages::kQuietDeletionDelayMs + TestSupport::kPatientWaitMs));
}
