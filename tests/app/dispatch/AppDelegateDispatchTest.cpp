/*
 * Runs the delegate's capture, pin, menu and termination paths end to end, with in-memory hot keys
 * and text recognition and a capture coroutine that yields a plain picture. A test sets the
 * fixture's options, calls start(), sends requests through captureRequests() or a hot key, waits
 * for the capture task and then inspects the session, the pins and the counters. Captures sleep
 * briefly before they deliver, which leaves time to act while a task is running. Sessions, windows
 * and pins are deleted later through the event queue, so tests flush the deferred deletions before
 * they check that one is gone.
 */
#include <memory>
#include <stdexcept>

#include <QAction>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "AppDelegateTestSupport.h"
#include "TestSupport.h"
#include "account-web/SignInWindow.h"
#include "app/AppDelegate.h"
#include "app/MainMenuKeyEquivalents.h"
#include "capture-core/SnapshotError.h"
#include "capture/overlay/OverlayWindow.h"
#include "capture/result-panel/ResultPanel.h"
#include "capture/session/CaptureSession.h"
#include "capture/text-recognition/TextRecognition.h"
#include "conversations/coordinator/ConversationCoordinator.h"
#include "conversations/coordinator/ConversationDesk.h"
#include "onboarding/TourSummaryWindow.h"
#include "pins/PinProcessingController.h"
#include "pins/PinWindow.h"
#include "platform/BackingStorePages.h"
#include "platform/CaptureImageBridge.h"
#include "platform/PlatformError.h"
#include "platform/PlatformServices.h"
#include "platform/ProcessInfo.h"
#include "platform/UserDefaults.h"
#include "platform/memory/InMemoryHotKeyBackend.h"
#include "platform/memory/InMemoryTextRecognitionEngine.h"
#include "settings/AboutWindow.h"
#include "shell/HotKey.h"
#include "shell/LocalizedText.h"
#include "shell/LoginItemController.h"
#include "shell/ShortcutSettingsStore.h"
#include "usage/ProductUsageReporter.h"

using CaptureCore::DisplaySnapshot;
using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

// The picture has 800 by 600 pixels and its display frame 800 by 600 points, so a point is a
// pixel. The sizes expected of pins and overlay buffers rest on that.
DisplaySnapshot screenSnapshot()
{
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(40, 90, 160));
    return DisplaySnapshot(CaptureImageBridge::toCaptureImage(image), Rect(0, 0, 800, 600), 1);
}

// Expected texts go through the same lookup as the program's own, so the comparisons hold in
// whatever language the process runs.
QString L(const char* source, const QList<TextArgument>& arguments = {})
{
    return localizedText(QString::fromUtf8(source), arguments);
}

constexpr uint16_t kKeyS = 1;
// Zero is a real key code here, not the absence of a key.
constexpr uint16_t kKeyA = 0;
constexpr uint32_t kControlShift = HotKeyBackend::kControlKey | HotKeyBackend::kShiftKey;

// The options fall into two groups. showRealAlerts, keepsOverlayWindows and
// keptOverlayBuffersLifetime are read once, in start(), so set them before it. frontmost,
// applicationState, captureError and emptyCapture are read through `this` when the delegate asks,
// so a test can change them while the delegate runs.
class AppDelegateDispatchTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The delegate's callbacks use fixture members, and several of those are declared after
        // it. Left to the destructor, they would be gone before the delegate; resetting it here
        // keeps them alive until it has finished.
        delegate.reset();
        // Objects given up with deleteLater() would otherwise linger into the next test, as no
        // event loop runs between tests.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Calls performStartup directly and so skips the launch step that looks at the arguments. With
    // false the delegate is built but not started. Tests that loop over cases call this once per
    // case, after resetting the previous delegate.
    void start(bool performStartup = true)
    {
        // The standard sessions recognise text with the in-memory set's engine.
        AppDelegate::Configuration configuration = delegateTestConfiguration(defaults);
        // Taken before the configuration is moved away. The pointer shares ownership with the
        // delegate's services, so the test can read the engine's call records; it is null if the
        // engine is of another type.
        recognizer = std::dynamic_pointer_cast<InMemoryTextRecognitionEngine>(configuration.platform.textRecognition);
        useHotKeys(configuration, store, hotKeys);
        configuration.captureOperation = [this](CancellationToken token) { return capture(token); };
        // With showRealAlerts no handler is set, and a failure then brings up the delegate's own
        // alert.
        if (!showRealAlerts)
            configuration.captureFailureHandler = [this](const std::exception_ptr& error) { failures.append(error); };
        configuration.frontmostWindow = [this] { return frontmost; };
        configuration.activateWindow = [this](std::uint32_t id) { activated.append(id); };
        configuration.applicationState = [this] { return applicationState; };
        configuration.keepsOverlayWindows = keepsOverlayWindows;
        configuration.keptOverlayBuffersLifetime = keptOverlayBuffersLifetime;
        delegate = AppComposition::build(std::move(configuration));
        if (performStartup)
            delegate->performStartup();
    }

    // Plays the part of the screen capture. The token is taken by value so that it lives in the
    // coroutine's frame across the sleep.
    QCoro::Task<std::vector<DisplaySnapshot>> capture(CancellationToken token)
    {
        // Counted before the sleep, so the number tells how many captures were started, including
        // ones that are cancelled or fail.
        ++captureCalls;
        // Suspending here means a request returns with its task still running. Tests that check
        // hasCaptureTask() right after a request, or send another one, depend on it.
        co_await sleepFor(0.01, token);
        // Decided after the sleep, and the error comes first: while captureError is set,
        // emptyCapture has no effect.
        if (captureError)
            std::rethrow_exception(captureError);
        if (emptyCapture)
            co_return std::vector<DisplaySnapshot>();
        co_return std::vector<DisplaySnapshot> {screenSnapshot()};
    }

    // Runs the event loop until the capture task has ended.
    bool waitForCaptureTask()
    {
        // True at once when no task is running, so request the capture first. A task that failed
        // or was cancelled has ended too; whether it produced a session has to be asked
        // separately.
        return QTest::qWaitFor([this] { return !delegate->capture().hasCaptureTask(); }, TestSupport::kPatientWaitMs);
    }

    // Returns null when the capture gave no session, which callers check. The wait is tested with
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    CaptureSession* startSession()
    {
        delegate->captureRequests().startCapture();
        EXPECT_TRUE(waitForCaptureTask());
        return delegate->capture().session();
    }

    // A whole drag: from (100, 100) to (300, 250) it selects 200 by 150 points.
    static void select(CaptureSession* session, Point from, Point to)
    {
        session->selectionMouseDown(from);
        session->selectionMouseDragged(to);
        session->selectionMouseUp();
    }

    // Adds the counter up over all pending snapshots, so the total is right even if the events
    // were spread over several. A snapshot without the counter adds 0.
    qint64 usage(const QString& counter) const
    {
        const auto pending = delegate->usageReporter().pendingSnapshots();
        qint64 total = 0;
        for (const auto& snapshot : pending)
            total += snapshot.counters.value(counter);
        return total;
    }

    // Separators become "-", which lets one list comparison check the texts, their order and their
    // grouping.
    QStringList statusMenuTitles() const
    {
        QStringList titles;
        for (QAction* action : delegate->statusMenu()->actions())
            titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        return titles;
    }

    // Declared before the store, which is constructed from it, and before the delegate, which
    // points to both.
    UserDefaults defaults {QString()};
    ShortcutSettingsStore store {defaults, ShortcutSettingsStore::kStandardStorageKey};
    InMemoryHotKeyBackend hotKeys;
    std::unique_ptr<AppDelegate> delegate;
    // The in-memory set's text recogniser, which the standard sessions read with.
    std::shared_ptr<InMemoryTextRecognitionEngine> recognizer;
    int captureCalls = 0;
    // Stays in force for every following capture until a test sets it back to null.
    std::exception_ptr captureError;
    bool emptyCapture = false;
    bool showRealAlerts = false;
    QList<std::exception_ptr> failures;
    // The desktop's active window as the delegate sees it, and the windows it activated.
    std::optional<ActiveWindow::Window> frontmost;
    QList<std::uint32_t> activated;
    Qt::ApplicationState applicationState = Qt::ApplicationActive;
    std::optional<bool> keepsOverlayWindows;
    std::chrono::milliseconds keptOverlayBuffersLifetime = AppDelegate::kKeptOverlayBuffersLifetime;
};

}  // namespace

TEST_F(AppDelegateDispatchTest, StartUpRegistersTheHotKeysAndBuildsTheStatusMenu)
{
    start();
    EXPECT_TRUE(hotKeys.isRegistered(kKeyS, kControlShift));
    EXPECT_TRUE(hotKeys.isRegistered(kKeyA, kControlShift));
    EXPECT_TRUE(delegate->shortcutAvailable());
    // The whole menu is compared, so adding, moving or renaming an entry has to be matched here.
    EXPECT_EQ(statusMenuTitles(),
        (QStringList {L("开始截图"), L("截图并 AI 解释"), L("最近 AI 会话"), "-", L("设置…"), L("关闭全部贴图"), "-",
            L("使用说明与权限…"), L("反馈…"), L("关于 %@…", {"Vantorel"}), L("检查更新…"),
            L("退出 %@", {"Vantorel"})}));
    // The key registered with the backend's control bit appears in the menu as Qt::META, and the
    // tooltip below spells it "Meta". The three have to stay in step.
    EXPECT_EQ(delegate->captureMenuItem()->shortcut(), QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_S));
    EXPECT_EQ(delegate->explainMenuItem()->shortcut(), QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_A));
    ASSERT_TRUE(delegate->statusBar());
    EXPECT_EQ(delegate->statusBar()->item()->toolTip(),
        L("%@ · %@ 截图 · %@ AI 解释", {"Vantorel", "Meta+Shift+S", "Meta+Shift+A"}));
    EXPECT_EQ(usage("launch"), 1);
}

TEST_F(AppDelegateDispatchTest, AHotKeyTakenByAnotherProgramIsMarkedInTheMenu)
{
    // Must come before start(), because the registration that is to fail happens during start-up.
    hotKeys.setTaken(kKeyS, kControlShift);
    start();
    EXPECT_FALSE(delegate->shortcutAvailable());
    // The mark is added to the translated title, and just to the action whose key is taken; the
    // explain item below keeps its plain text.
    EXPECT_EQ(delegate->captureMenuItem()->text(), L("开始截图") + L("（已被占用）"));
    EXPECT_EQ(delegate->explainMenuItem()->text(), L("截图并 AI 解释"));
    // The item keeps its action and its key.
    EXPECT_EQ(delegate->captureMenuItem()->shortcut(), QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_S));
}

TEST_F(AppDelegateDispatchTest, TheCaptureHotKeyStartsACapture)
{
    start();
    EXPECT_TRUE(hotKeys.press(kKeyS, kControlShift));
    // The key press need not start the task within the same call, so the test waits for the task
    // before looking at the dimmed icon.
    ASSERT_TRUE(QTest::qWaitFor([this] { return delegate->capture().hasCaptureTask(); }, TestSupport::kPatientWaitMs));
    EXPECT_TRUE(delegate->statusBar()->appearsDisabled());
    ASSERT_TRUE(waitForCaptureTask());
    EXPECT_FALSE(delegate->statusBar()->appearsDisabled());
    ASSERT_TRUE(delegate->capture().session());
    EXPECT_TRUE(delegate->capture().session()->started());
    EXPECT_EQ(delegate->capture().session()->snapshots().size(), 1u);
    // This flag is what tells a plain capture from one started to explain.
    EXPECT_FALSE(delegate->capture().session()->automaticExplanationPending());
    EXPECT_EQ(captureCalls, 1);
}

// As a native Wayland client a capture's overlay windows serve the next capture; elsewhere
// each capture makes its own and the ones before are deleted.
TEST_F(AppDelegateDispatchTest, TheNextCaptureShowsTheOverlayWindowsBeforeOnlyWhereTheyAreKept)
{
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        keepsOverlayWindows = keep;
        start();
        CaptureSession* first = startSession();
        ASSERT_TRUE(first);
        ASSERT_EQ(first->overlays().size(), 1);
        // A QPointer turns null when the window is deleted, so it can be asked afterwards whether
        // the window survived.
        const QPointer<OverlayWindow> window = first->overlays().first();
        ASSERT_TRUE(window);
        first->finish(false);
        // Without this flush a window already given up for deletion would still exist, and the
        // check below would take it for a kept one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(window.isNull(), !keep);

        CaptureSession* second = startSession();
        ASSERT_TRUE(second);
        ASSERT_EQ(second->overlays().size(), 1);
        ASSERT_TRUE(second->overlays().first());
        EXPECT_TRUE(second->overlays().first()->isVisible());
        // When windows are not kept, `window` is null by now. The comparison is therefore false
        // even if the new window happens to be allocated at the old address.
        EXPECT_EQ(second->overlays().first() == window, keep);
        second->finish(false);
        delegate.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The kept windows go with the delegate.
        EXPECT_TRUE(window.isNull());
    }
}

// Kept windows hold a full-screen buffer each: after a while without a capture they let go of
// it, and stay; the next capture shows the same window with a buffer of its screen again.
TEST_F(AppDelegateDispatchTest, KeptOverlayWindowsLetGoOfTheirBuffersWhenNoCaptureCameForAWhile)
{
    keepsOverlayWindows = true;
    // Short enough to run out within the test, in place of the standard lifetime.
    keptOverlayBuffersLifetime = std::chrono::milliseconds(50);
    start();
    CaptureSession* first = startSession();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->overlays().size(), 1);
    const QPointer<OverlayWindow> window = first->overlays().first();
    const QSize screenPixels = BackingStorePages::buffer(window).size;
    ASSERT_EQ(screenPixels, QSize(800, 600));
    first->finish(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(window);
    // Flushing the deferred deletions runs no timers, so the 50 ms cannot have taken effect yet.
    EXPECT_EQ(BackingStorePages::buffer(window).size, screenPixels) << "let go before the lifetime";
    // Also stops when the window has been deleted, so that the predicate never follows a null
    // pointer; the assertion below tells the two outcomes apart.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window || !window->holdsBackingStore(); }, TestSupport::kPatientWaitMs));
    ASSERT_TRUE(window) << "the kept window itself was deleted";
    EXPECT_FALSE(window->isVisible());
    const QSize released = BackingStorePages::buffer(window).size;
    // A tiny buffer counts as released: 2 by 2 gives 4 and passes, while the full 800 by 600 gives
    // 480000. A default QSize of -1 by -1 gives 1 and passes as well.
    EXPECT_LE(released.width() * released.height(), 4)
        << "still holds " << released.width() << "x" << released.height();

    CaptureSession* second = startSession();
    ASSERT_TRUE(second);
    ASSERT_EQ(second->overlays().size(), 1);
    ASSERT_EQ(second->overlays().first(), window);
    EXPECT_TRUE(window->isVisible());
    // The window can be visible before its buffer has been filled again, so the size is waited
    // for.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return BackingStorePages::buffer(window).size == screenPixels; }, TestSupport::kPatientWaitMs));
    second->finish(false);
}

// A capture warms the recogniser up only once its user reaches for text; one closed without
// reading gives the warmed memory back at once.
TEST_F(AppDelegateDispatchTest, ACaptureWarmsTheRecogniserWhenItsUserReachesForText)
{
    start();
    ASSERT_TRUE(recognizer);
    CaptureSession* session = startSession();
    ASSERT_TRUE(session);
    select(session, {100, 100}, {300, 250});
    // Leaves a premature warm-up time to happen; checked immediately, the empty list would prove
    // little.
    QTest::qWait(200);
    EXPECT_TRUE(recognizer->prepareCalls().empty()) << "a capture warmed up before its user reached for text";

    session->textActionReached(ProcessMode::ocr);
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return recognizer->prepareCalls().size() == 1; }, TestSupport::kPatientWaitMs));
    EXPECT_TRUE(recognizer->recognizeCalls().empty()) << "the warm-up read something";

    // Ended without reading: the engine lets the warmed memory go at once.
    delegate->capture().endSession();
    // Waited for because the release need not happen within endSession().
    EXPECT_TRUE(
        QTest::qWaitFor([this] { return recognizer->spareMemoryReleaseCount() == 1; }, TestSupport::kPatientWaitMs));

    // The next capture warms it again when its user reaches for text.
    session = startSession();
    ASSERT_TRUE(session);
    select(session, {100, 100}, {300, 250});
    session->textActionReached(ProcessMode::translate);
    // The engine is the same one throughout, so its list grows: one call from the first capture
    // and one from this. The first used OCR and this one translation, so both modes count as
    // reaching for text.
    EXPECT_TRUE(
        QTest::qWaitFor([this] { return recognizer->prepareCalls().size() == 2; }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(captureCalls, 2);
}

TEST_F(AppDelegateDispatchTest, ALaunchsActionWaitsForStartupThenRunsAsItsHotKeyDoes)
{
    start(false);
    delegate->performShortcutAction(ShortcutAction::explain);
    // Gives the action a chance to run too early, so that the two checks below mean something.
    QCoreApplication::processEvents();
    EXPECT_FALSE(delegate->capture().hasCaptureTask());
    EXPECT_EQ(captureCalls, 0);

    delegate->performStartup();
    ASSERT_TRUE(QTest::qWaitFor([this] { return delegate->capture().hasCaptureTask(); }, TestSupport::kPatientWaitMs));
    ASSERT_TRUE(waitForCaptureTask());
    ASSERT_TRUE(delegate->capture().session());
    // The action was explain, and that intent has to survive the time it spent waiting for
    // start-up.
    EXPECT_TRUE(delegate->capture().session()->automaticExplanationPending());
    EXPECT_EQ(captureCalls, 1);
}

TEST_F(AppDelegateDispatchTest, RequestsDuringTheCaptureTaskAreDropped)
{
    start();
    delegate->captureRequests().startCapture();
    // Holds because no event loop has run since the request, so the capture is still in its sleep.
    ASSERT_TRUE(delegate->capture().hasCaptureTask());
    EXPECT_FALSE(delegate->validateMenuItem(delegate->captureMenuItem()));
    EXPECT_FALSE(delegate->validateMenuItem(delegate->explainMenuItem()));
    // Closing pins does not compete with a capture, so its item stays enabled.
    EXPECT_TRUE(delegate->validateMenuItem(delegate->statusMenuItem(AppDelegate::kClosePinsCommand)));
    delegate->captureRequests().startExplanation();
    delegate->captureRequests().routeCaptureRequest(CaptureIntent::capture, true);
    ASSERT_TRUE(waitForCaptureTask());
    // Three requests were made and one capture ran: the other two were neither served nor queued
    // for later.
    EXPECT_EQ(captureCalls, 1);
    EXPECT_TRUE(delegate->validateMenuItem(delegate->captureMenuItem()));
    // Off even though no capture is running, so this item does not follow the capture task as the
    // two capture items do.
    EXPECT_FALSE(delegate->validateMenuItem(delegate->statusMenuItem(AppDelegate::kCheckForUpdatesCommand)));
}

TEST_F(AppDelegateDispatchTest, ACaptureRequestDuringAPlainCaptureClosesItAndStartsNone)
{
    start();
    QPointer<CaptureSession> first = startSession();
    ASSERT_TRUE(first);
    // With a plain capture open the request works as a toggle: it closes the capture, and
    // captureCalls stays at 1.
    delegate->captureRequests().routeCaptureRequest(CaptureIntent::capture, true);
    EXPECT_TRUE(first->ended());
    EXPECT_FALSE(delegate->capture().session());
    EXPECT_FALSE(delegate->capture().hasCaptureTask());
    // The session has ended but still exists, because it is deleted through the event queue and
    // not inside the request that ended it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "the finished session is released";
    EXPECT_EQ(captureCalls, 1);
}

TEST_F(AppDelegateDispatchTest, ACaptureRequestReplacesAConfiguringCapture)
{
    start();
    QPointer<CaptureSession> first = startSession();
    ASSERT_TRUE(first);
    // Marks the capture as configuring. That state changes what a new request does: it replaces
    // the capture instead of merely closing it, hence two captures at the end.
    delegate->capture().suspendCaptureForWindow();
    EXPECT_TRUE(first->isConfiguring());
    delegate->captureRequests().startCapture();
    EXPECT_TRUE(first->ended());
    ASSERT_TRUE(waitForCaptureTask());
    ASSERT_TRUE(delegate->capture().session());
    // The first session may have been deleted while the event loop ran. Its data() is then null,
    // which still differs from the new session.
    EXPECT_NE(delegate->capture().session(), first.data());
    EXPECT_EQ(captureCalls, 2);
}

TEST_F(AppDelegateDispatchTest, TheExplainRequestGoesToTheRunningCapture)
{
    start();
    CaptureSession* session = startSession();
    ASSERT_TRUE(session);
    // Without a selection the next selection is explained.
    delegate->captureRequests().startExplanation();
    // The running session takes the request over, so neither a second session nor a second capture
    // appears.
    EXPECT_EQ(delegate->capture().session(), session);
    EXPECT_TRUE(session->automaticExplanationPending());
    EXPECT_EQ(captureCalls, 1);

    // With no capture open, explain starts one with the explain intent.
    delegate->capture().endSession();
    delegate->captureRequests().startExplanation();
    ASSERT_TRUE(waitForCaptureTask());
    ASSERT_TRUE(delegate->capture().session());
    EXPECT_TRUE(delegate->capture().session()->automaticExplanationPending());
}

// Pinning the answer of the capture's own explanation ends the capture; a pin of another
// conversation leaves it open.
TEST_F(AppDelegateDispatchTest, PinningTheExplainedAnswerEndsTheCapture)
{
    start();
    // The conversation desk need not exist when start() returns, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->conversations() != nullptr; }, TestSupport::kPatientWaitMs));
    ConversationDesk* desk = delegate->conversations();
    ConversationCoordinator* coordinator = &desk->coordinator();
    ASSERT_TRUE(desk->onPinSucceeded);
    const QPointer<CaptureSession> session = startSession();
    ASSERT_TRUE(session);
    // Made before the explanation is requested, since the explanation is about the selected area.
    select(session, {100, 100}, {300, 250});
    ASSERT_TRUE(session->requestExplanation());
    // The conversation has to exist before the callback below can be given its id.
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator->conversation().has_value(); }, TestSupport::kPatientWaitMs));
    ASSERT_TRUE(session->hasExplanation());

    // A fresh id belongs to no conversation, so this is the pin of something other than the
    // capture's answer.
    desk->onPinSucceeded(QUuid::createUuid());
    EXPECT_FALSE(session->ended());
    EXPECT_EQ(delegate->capture().session(), session);

    // Calls the desk's callback directly, which tests the reaction to a pin without making one.
    desk->onPinSucceeded(coordinator->conversation()->id);
    // Either outcome will do: a session already deleted, or one that has ended and awaits its
    // deletion.
    EXPECT_TRUE(!session || session->ended());
    EXPECT_FALSE(delegate->capture().session());
}

TEST_F(AppDelegateDispatchTest, FailedCapturesAreShownButCancelledOnesAreNot)
{
    start();
    captureError = std::make_exception_ptr(PlatformError(PlatformError::kScreenCaptureDomain, -1, "no screen"));
    delegate->captureRequests().startCapture();
    ASSERT_TRUE(waitForCaptureTask());
    ASSERT_EQ(failures.size(), 1);
    EXPECT_FALSE(delegate->capture().session());

    // Has to be cleared, because capture() looks at the error before it looks at emptyCapture.
    captureError = nullptr;
    emptyCapture = true;
    delegate->captureRequests().startCapture();
    ASSERT_TRUE(waitForCaptureTask());
    ASSERT_EQ(failures.size(), 2);
    try {
        // Rethrowing is how the type behind an exception_ptr is found. The second handler makes a
        // wrong type a failure of this test instead of an exception that escapes it.
        std::rethrow_exception(failures.last());
    } catch (const CaptureCore::SnapshotError& error) {
        EXPECT_EQ(error.errorCase(), CaptureCore::SnapshotError::Case::empty);
    } catch (...) {
        ADD_FAILURE() << "an empty capture fails with SnapshotError::empty";
    }

    // A display change while the displays are being captured cancels silently.
    emptyCapture = false;
    delegate->captureRequests().startCapture();
    // Called with no event loop in between, so it reaches the task while the displays are still
    // being captured.
    delegate->capture().screenChanged();
    ASSERT_TRUE(waitForCaptureTask());
    // The count stays at 2 from the two real failures above; a cancellation adds none. The icon
    // must be restored on this path as well.
    EXPECT_EQ(failures.size(), 2);
    EXPECT_FALSE(delegate->capture().session());
    EXPECT_FALSE(delegate->statusBar()->appearsDisabled());
}

TEST_F(AppDelegateDispatchTest, TheFailureAlertDoesNotHoldUpTheCaptureTask)
{
    showRealAlerts = true;
    start();
    captureError = std::make_exception_ptr(PlatformError(PlatformError::kScreenCaptureDomain, -1, "no screen"));
    // Lists the visible message boxes among the top-level widgets, since the delegate's own alert
    // is not handed to the test.
    const auto openAlerts = [] {
        QList<QMessageBox*> alerts;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* alert = qobject_cast<QMessageBox*>(widget); alert && alert->isVisible())
                alerts.append(alert);
        }
        return alerts;
    };
    // Should the alert block the task, this dismisses it, so that the test ends and fails.
    bool dismissedByTest = false;
    QTimer::singleShot(1500, [&] {
        for (QMessageBox* alert : openAlerts()) {
            dismissedByTest = true;
            alert->done(0);
        }
    });
    delegate->captureRequests().startCapture();
    ASSERT_TRUE(waitForCaptureTask());
    // True here would mean that the task ended only because the timer closed the alert for it.
    EXPECT_FALSE(dismissedByTest);
    EXPECT_FALSE(delegate->statusBar()->appearsDisabled());
    ASSERT_EQ(openAlerts().size(), 1);

    // With the alert still up, the next capture request is served.
    captureError = nullptr;
    delegate->captureRequests().startCapture();
    ASSERT_TRUE(waitForCaptureTask());
    EXPECT_TRUE(delegate->capture().session());
    for (QMessageBox* alert : openAlerts())
        alert->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(openAlerts().isEmpty());
}

TEST_F(AppDelegateDispatchTest, APinnedCaptureBecomesAPinUntilClosed)
{
    start();
    CaptureSession* session = startSession();
    ASSERT_TRUE(session);
    select(session, Point {100, 100}, Point {300, 250});
    session->pinImage();
    // Pinning ends the capture at once: the picture now belongs to a pin on the board and the
    // session is gone.
    EXPECT_FALSE(delegate->capture().session());
    ASSERT_EQ(delegate->pinBoard().pins().size(), 1);
    QPointer<PinWindow> pin = delegate->pinBoard().pins().constFirst();
    EXPECT_TRUE(pin->isVisible());
    // The selection runs from 100 to 300 across and from 100 to 250 down, so the pin measures 200
    // by 150. One point of tolerance allows for rounding.
    EXPECT_NEAR(pin->modelFrame().width(), 200, 1);
    EXPECT_NEAR(pin->modelFrame().height(), 150, 1);
    EXPECT_EQ(usage("pin"), 1);
    EXPECT_EQ(usage("capture"), 1);

    pin->close();
    // The board drops the pin during close(), while the window itself is deleted later, after the
    // flush.
    EXPECT_TRUE(delegate->pinBoard().pins().isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(pin) << "a closed pin is released";
}

TEST_F(AppDelegateDispatchTest, DeactivationEndsOnlyAPlainCapture)
{
    start();
    CaptureSession* session = startSession();
    ASSERT_TRUE(session);
    select(session, Point {100, 100}, Point {300, 250});

    session->saveImage();
    // Confirms the state the next call is tested against; if the capture were not saving,
    // deactivation would be right to end it.
    ASSERT_TRUE(session->isSaving());
    delegate->capture().deactivated();
    EXPECT_FALSE(session->ended()) << "a capture that saves stays";
    // Ending a saving capture from elsewhere cancels its dialog first.
    QPointer<QFileDialog> panel = session->savePanel();
    ASSERT_TRUE(panel);
    panel->reject();

    // The save dialog has been rejected, so from here on configuring is the one thing that keeps
    // the capture open.
    delegate->capture().suspendCaptureForWindow();
    delegate->capture().deactivated();
    EXPECT_FALSE(session->ended()) << "a configuring capture stays";
    delegate->capture().resumeCaptureAfterWindow();
    EXPECT_FALSE(session->isConfiguring());

    // The same call as the two before. With neither a dialog nor a window holding the capture, it
    // now ends it.
    delegate->capture().deactivated();
    EXPECT_TRUE(session->ended());
    EXPECT_FALSE(delegate->capture().session());
}

TEST_F(AppDelegateDispatchTest, ACaptureWaitsUntilTheLastWindowThatSuspendsItCloses)
{
    start();
    CaptureSession* session = startSession();
    ASSERT_TRUE(session);
    // (The sign-in window follows the same rule; without AI settings it cannot be built here.)
    delegate->showScreenRecordingPermission();
    ASSERT_TRUE(delegate->permissionWindow());
    EXPECT_TRUE(session->isConfiguring());
    // Opened second and closed first, so the windows overlap. A capture that resumed when any of
    // them closed would fail the check after this one.
    delegate->showAbout();
    ASSERT_TRUE(delegate->aboutWindow());
    delegate->aboutWindow()->close();
    EXPECT_FALSE(delegate->aboutWindow());
    EXPECT_TRUE(session->isConfiguring()) << "the permission window is still open over the capture";
    delegate->permissionWindow()->close();
    EXPECT_FALSE(delegate->permissionWindow());
    EXPECT_FALSE(session->isConfiguring());
    // Resuming must bring the capture back, not end it.
    EXPECT_FALSE(session->ended());
}

TEST_F(AppDelegateDispatchTest, ADisplayChangeEndsTheCaptureButLeavesPins)
{
    start();
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    // Presented before the change, so that the last check can show the pin outlives the capture.
    delegate->pinBoard().presentPin(image, Rect(10, 10, 40, 40));
    CaptureSession* session = startSession();
    ASSERT_TRUE(session);
    session->saveImage();
    delegate->capture().screenChanged();
    EXPECT_TRUE(session->ended());
    // No save dialog may be left behind once its capture has ended.
    EXPECT_FALSE(session->savePanel());
    EXPECT_EQ(delegate->pinBoard().pins().size(), 1);
}

// The tour summary stays until a capture or an explanation really goes ahead, or the displays
// change under it; a request that is dropped leaves it open.
TEST_F(AppDelegateDispatchTest, TheTourSummaryClosesOnlyForARequestThatGoesAheadOrADisplayChange)
{
    // Says both which state to set up and which request to send. Two pairs send the same request
    // from different states, and it is the state that decides whether the summary closes.
    enum class Act {
        captureWhileTheTaskRuns,
        explainWhileTheCaptureSaves,
        capture,
        explainInTheCapture,
        displayChange
    };
    struct Case {
        const char* what;
        Act act;
        bool closes;
    } const cases[] = {
        {"a capture request while a capture task runs is dropped", Act::captureWhileTheTaskRuns, false},
        {"an explain request while the capture saves is dropped", Act::explainWhileTheCaptureSaves, false},
        {"a capture that starts", Act::capture, true},
        {"an explanation the running capture takes", Act::explainInTheCapture, true},
        {"a display change", Act::displayChange, true},
    };
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        // The tour summary is shown for a pin, so each case needs one on the board.
        delegate->pinBoard().presentPin(image, Rect(10, 10, 40, 40));
        QPointer<CaptureSession> session;
        // Sets up the state in which the request is sent. The capture and display-change cases
        // skip both branches and begin with no capture at all; the two explain cases need an open
        // one with a selection.
        if (c.act == Act::captureWhileTheTaskRuns) {
            delegate->captureRequests().startCapture();
            ASSERT_TRUE(delegate->capture().hasCaptureTask());
        } else if (c.act != Act::capture && c.act != Act::displayChange) {
            session = startSession();
            ASSERT_TRUE(session);
            select(session, Point {100, 100}, Point {300, 250});
            if (c.act == Act::explainWhileTheCaptureSaves) {
                session->saveImage();
                ASSERT_TRUE(session->isSaving());
            }
        }
        delegate->onboarding().showTourSummary(delegate->pinBoard().pins().constFirst());
        ASSERT_TRUE(delegate->onboarding().tourSummary());

        switch (c.act) {
        case Act::captureWhileTheTaskRuns:
        case Act::capture:
            delegate->captureRequests().startCapture();
            break;
        case Act::explainWhileTheCaptureSaves:
        case Act::explainInTheCapture:
            delegate->captureRequests().startExplanation();
            break;
        case Act::displayChange:
            delegate->capture().screenChanged();
            break;
        }
        // Read straight after the request, before the event loop runs, so the summary must close
        // as part of the request itself. For a dropped request the left side is false, matching
        // closes=false.
        EXPECT_EQ(delegate->onboarding().tourSummary() == nullptr, c.closes);
        if (c.act == Act::capture) {
            EXPECT_TRUE(delegate->capture().hasCaptureTask()) << "the capture did not start";
        }

        // Lets a started capture finish before the delegate goes. Where no task was started it
        // returns at once.
        ASSERT_TRUE(waitForCaptureTask());
        // Cancels the dialog left by the saving case, so that the delegate is not destroyed with
        // it open.
        if (session && session->savePanel())
            session->savePanel()->reject();
        delegate.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(AppDelegateDispatchTest, TheMainMenuServesSettingsAndQuitKeys)
{
    start();
    // Receives the menu and the delegate's own validation, so a disabled item can be told from an
    // enabled one when a key is looked up.
    MainMenuKeyEquivalents keys(
        delegate->mainMenu(), [this](QAction* action) { return delegate->validateMenuItem(action); });
    struct Case {
        const char* name;
        QKeyCombination combination;
        // Empty where the menu must leave the key to someone else.
        QString command;
    } const cases[] = {
        {"Ctrl+Q", Qt::CTRL | Qt::Key_Q, AppDelegate::kRequestQuitCommand},
        {"Ctrl+,", Qt::CTRL | Qt::Key_Comma, AppDelegate::kShowShortcutSettingsCommand},
        {"Ctrl+C is the focused widget's", Qt::CTRL | Qt::Key_C, QString()},
        {"Ctrl+W is the window's", Qt::CTRL | Qt::Key_W, QString()},
        {"a plain Q", QKeyCombination(Qt::Key_Q), QString()},
    };
    for (const Case& c : cases) {
        QKeyEvent event(QEvent::KeyPress, c.combination.key(), c.combination.keyboardModifiers());
        QAction* command = keys.commandFor(event);
        // No command at all is turned into an empty string, so one comparison serves both kinds of
        // row.
        EXPECT_EQ(command ? command->data().toString() : QString(), c.command) << c.name;
    }
}

// On a Cyrillic or Greek layout the keys type other letters; the commands follow the keys'
// Latin meaning, as Qt's own shortcuts do. X keycodes: Q 24, W 25, comma 59, A 38.
TEST_F(AppDelegateDispatchTest, TheMainMenuKeysWorkOnNonLatinLayouts)
{
    start();
    MainMenuKeyEquivalents keys(
        delegate->mainMenu(), [this](QAction* action) { return delegate->validateMenuItem(action); });
    // `key` is the letter the layout produces and `scanCode` the position of the key. Й at
    // position 24 has no Latin meaning of its own, so the position makes it Q and it quits. A
    // Latin Q at position 38 still quits, and a Latin A at position 24 does nothing, because a
    // Latin letter is taken as it is.
    struct Case {
        const char* name;
        int key;
        quint32 scanCode;
        QString command;
    } const cases[] = {
        {"Cyrillic Ctrl+Й (Q)", 0x0419, 24, AppDelegate::kRequestQuitCommand},
        {"Cyrillic Ctrl+Б (comma)", 0x0411, 59, AppDelegate::kShowShortcutSettingsCommand},
        {"Greek Ctrl+Σ (W) is the window's", 0x03A3, 25, QString()},
        {"Cyrillic Ctrl+Ф (A) is nothing", 0x0424, 38, QString()},
        {"a Latin layout's own Q wins over its position", Qt::Key_Q, 38, AppDelegate::kRequestQuitCommand},
        {"a Latin layout's A at Q's position is not Quit", Qt::Key_A, 24, QString()},
    };
    for (const Case& c : cases) {
        // The longer constructor is used because it takes the native scan code; the other two
        // native values play no part here.
        QKeyEvent event(QEvent::KeyPress, c.key, Qt::ControlModifier, c.scanCode, 0, 0);
        QAction* command = keys.commandFor(event);
        EXPECT_EQ(command ? command->data().toString() : QString(), c.command) << c.name;
    }
}

TEST_F(AppDelegateDispatchTest, TerminationEndsTheCaptureAndClosesThePins)
{
    start();
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    delegate->pinBoard().presentPin(image, Rect(10, 10, 40, 40));
    QPointer<CaptureSession> session = startSession();
    ASSERT_TRUE(session);
    delegate->applicationWillTerminate();
    // The session can still be read here because ending it only schedules its deletion, and no
    // event loop has run since.
    EXPECT_TRUE(session->ended());
    EXPECT_TRUE(delegate->pinBoard().pins().isEmpty());
    EXPECT_TRUE(delegate->statusBar()->isRemoved());
    EXPECT_FALSE(delegate->validateMenuItem(delegate->captureMenuItem()));
}

// When a capture ends, the window that was in front before it gets the focus back, unless it
// was one of this program's own.
TEST_F(AppDelegateDispatchTest, TheWindowInFrontBeforeACaptureIsActivatedWhenItEnds)
{
    // `activated` lists the window ids the delegate is expected to bring forward once the capture
    // has ended, and is empty where it must leave the focus alone.
    struct Case {
        const char* what;
        std::optional<ActiveWindow::Window> frontmost;
        bool copy;  // else Esc
        std::vector<std::uint32_t> activated;
    };
    // Window 42 belongs to process 1 and comes back after a copy as well as after a cancel. Window
    // 9 carries this process's own id and is left alone. Window 7 has no process id, and that
    // counts as another program's.
    const Case cases[] = {
        {"another program's window, copied", ActiveWindow::Window {42, 1}, true, {42}},
        {"another program's window, cancelled", ActiveWindow::Window {42, 1}, false, {42}},
        {"a window that names no process", ActiveWindow::Window {7, std::nullopt}, false, {7}},
        {"this program's own window", ActiveWindow::Window {9, ProcessInfo::currentProcessID()}, false, {}},
        {"no active window", std::nullopt, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the capture starts, because the window to return to is the one in front at
        // that time. The activations are cleared as well, since the fixture's list is shared by
        // the rows.
        frontmost = c.frontmost;
        activated.clear();
        start();
        const QPointer<CaptureSession> session = startSession();
        ASSERT_TRUE(session);
        frontmost = ActiveWindow::Window {99, 1};  // what is in front during the capture does not count
        EXPECT_TRUE(activated.isEmpty());
        if (c.copy) {
            select(session, Point {100, 100}, Point {300, 250});
            session->copyImage();
            // The copy ends the capture once the clipboard holds the picture.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !session || session->ended(); }, TestSupport::kPatientWaitMs));
        } else {
            // Ends the capture directly, so unlike the copy above it needs no wait.
            session->finish(false);
        }
        // Compares the full list, so a second activation fails as surely as a wrong one.
        EXPECT_EQ(std::vector<std::uint32_t>(activated.begin(), activated.end()), c.activated);
        delegate.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Focus passing among the capture's own windows makes the application inactive for a moment:
// only an inactivity that lasts past the debounce ends the capture.
TEST_F(AppDelegateDispatchTest, OnlyALastingResignActiveEndsTheCapture)
{
    start();
    QPointer<CaptureSession> session = startSession();
    ASSERT_TRUE(session);
    select(session, Point {100, 100}, Point {300, 250});

    // Back within the debounce: the capture stays, even well after the debounce ran out.
    applicationState = Qt::ApplicationInactive;
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    // A third of the debounce is well within it, so the return below comes in time.
    QTest::qWait(CaptureController::kDeactivationDebounceMs / 3);
    applicationState = Qt::ApplicationActive;
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // Waits past the point where the first change would have ended the capture, had the return not
    // counted.
    QTest::qWait(CaptureController::kDeactivationDebounceMs * 2);
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->ended());

    // Inactive, but active again when the debounce runs out (the change back went unreported):
    // the capture stays.
    applicationState = Qt::ApplicationInactive;
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    // Deliberately sends no signal. The capture survives only if the state is read again when the
    // debounce runs out.
    applicationState = Qt::ApplicationActive;
    QTest::qWait(CaptureController::kDeactivationDebounceMs * 2);
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->ended());

    // Inactive for longer than the debounce: the capture ends, and not before.
    applicationState = Qt::ApplicationInactive;
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    QTest::qWait(CaptureController::kDeactivationDebounceMs / 3);
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->ended()) << "ended before the debounce ran out";
    // Waits for the end instead of checking at a fixed time, so a slow machine gets up to four
    // debounces. A session deleted in the meantime counts as ended.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !session || session->ended(); }, CaptureController::kDeactivationDebounceMs * 4));
    EXPECT_FALSE(delegate->capture().session());
}

// Launch at login is turned on by default once, the first time the program starts installed;
// a build-tree run neither turns it on nor uses up the default.
TEST_F(AppDelegateDispatchTest, StartUpTurnsLaunchAtLoginOnOnceWhenInstalled)
{
    // Holds a small script that takes the place of the installed program and is deleted together
    // with the folder.
    QTemporaryDir folder;
    const QString appImage = folder.filePath(QStringLiteral("Vantorel.AppImage"));
    {
        QFile file(appImage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
    }
    // Makes the file executable for its owner, as a program that is to be launched at login has to
    // be.
    QFile::setPermissions(appImage, QFile::permissions(appImage) | QFileDevice::ExeOwner);
    // Lies in the process's own configuration folder and not in the temporary one, so the test
    // removes it before each row and again at the end.
    const QString entry = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/vantorel.desktop");

    // The optional markers tell a key that is absent from one that is false. A build-tree run must
    // leave it absent, so that a later installed start can still apply the default.
    struct Case {
        const char* what;
        bool installed;
        std::optional<bool> marker;
        bool entryAfter;
        std::optional<bool> markerAfter;
    };
    const Case cases[] = {
        {"installed, first start", true, std::nullopt, true, true},
        {"installed, default already applied (the user turned it off)", true, true, false, true},
        {"a build-tree run", false, std::nullopt, false, std::nullopt},
    };
    // An unset variable and an empty one both read as empty here, and the restoring code at the
    // end unsets it in either case.
    const QByteArray savedAppImage = qgetenv("APPIMAGE");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file and the marker outlive a delegate, so each row starts by putting both into a
        // known state.
        QFile::remove(entry);
        if (c.marker)
            defaults.setBool(LoginItemController::kDefaultAppliedKey, *c.marker);
        else
            defaults.remove(LoginItemController::kDefaultAppliedKey);
        if (c.installed)
            qputenv("APPIMAGE", appImage.toUtf8());
        else
            qunsetenv("APPIMAGE");
        start();
        // The entry and the marker are checked after the start-up task has ended, so work done
        // late in it is included.
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return !delegate->lifecycle().hasStartupTask(); }, TestSupport::kPatientWaitMs));
        EXPECT_EQ(QFileInfo::exists(entry), c.entryAfter);
        // In the second row the marker is already true, so it stays true and no entry is written:
        // the user's choice to turn the feature off is respected.
        EXPECT_EQ(defaults.boolValue(LoginItemController::kDefaultAppliedKey), c.markerAfter);
        delegate.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (savedAppImage.isEmpty())
        qunsetenv("APPIMAGE");
    else
        qputenv("APPIMAGE", savedAppImage);
    QFile::remove(entry);
}

// The teardown at termination goes in order: the capture's save dialog is cancelled and the
// capture ended, then the pins close, then the status item goes; afterwards the delegate no
// longer listens to the screens or to the application's activation.
TEST_F(AppDelegateDispatchTest, TerminationTearsDownInOrderAndStopsListening)
{
    start();
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    delegate->pinBoard().presentPin(image, Rect(10, 10, 40, 40));
    QPointer<CaptureSession> session = startSession();
    ASSERT_TRUE(session);
    select(session, Point {100, 100}, Point {300, 250});
    // An open save dialog gives the teardown its first step; without it the order could not be
    // observed from the start.
    session->saveImage();
    QPointer<QFileDialog> panel = session->savePanel();
    ASSERT_TRUE(panel);
    QPointer<PinWindow> pin = delegate->pinBoard().pins().value(0);
    ASSERT_TRUE(pin);

    QStringList order;
    // Runs while applicationWillTerminate is still on the stack, so the pin's visibility is read
    // at the moment the dialog goes and not afterwards.
    QObject::connect(panel, &QDialog::finished, [&] {
        order << "save dialog";
        EXPECT_TRUE(pin && pin->isVisible()) << "pins closed before the capture ended";
    });
    // Wraps the callback the session already has. The previous one must still run, since the rest
    // of the program may rely on it to learn that the capture has ended.
    session->onFinish = [&, previous = session->onFinish] {
        order << "capture";
        EXPECT_FALSE(delegate->statusBar()->isRemoved());
        if (previous)
            previous();
    };
    struct CloseWatch : QObject {
        std::function<void()> onClose;
        // Returns false so that the pin handles the event as usual; the filter just takes note of
        // it. Hide is watched because closing a visible window hides it.
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Hide && onClose)
                onClose();
            return false;
        }
    } watch;
    watch.onClose = [&] {
        order << "pin";
        EXPECT_FALSE(delegate->statusBar()->isRemoved()) << "the status item went before the pins";
    };
    pin->installEventFilter(&watch);

    delegate->applicationWillTerminate();
    // The exact list checks the order and also that each step was noted once.
    EXPECT_EQ(order, (QStringList {"save dialog", "capture", "pin"}));
    EXPECT_TRUE(delegate->statusBar()->isRemoved());
    EXPECT_TRUE(delegate->terminating());

    // No new capture, and nothing listens any more.
    delegate->captureRequests().startCapture();
    // The request is refused on the spot: not even a task is created.
    EXPECT_FALSE(delegate->capture().hasCaptureTask());
    applicationState = Qt::ApplicationInactive;
    // Emitted by hand to reach any connection still in place. The wait below is longer than the
    // debounce, so a delayed reaction would also have run before the last check.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    emit qGuiApp->primaryScreenChanged(qGuiApp->primaryScreen());
    QTest::qWait(CaptureController::kDeactivationDebounceMs * 2);
    EXPECT_EQ(captureCalls, 1);
}

TEST_F(AppDelegateDispatchTest, APinsToolbarActionsGoToThePinProcessing)
{
    start();
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    delegate->pinBoard().presentPin(image, Rect(10, 10, 40, 40));
    ASSERT_EQ(delegate->pinBoard().pins().size(), 1);
    PinWindow* pin = delegate->pinBoard().pins().constFirst();
    // The pin was presented with just a picture and a frame, so this callback shows that the
    // delegate has wired it to the pin processing.
    ASSERT_TRUE(pin->onProcess);
    ASSERT_NE(delegate->pinProcessing(), nullptr);

    // Explaining a pin ends a running capture (no conversation takes it further yet).
    CaptureSession* session = startSession();
    ASSERT_TRUE(session);
    // Invokes the callback as the toolbar would, with a capture open on purpose to show that the
    // explanation ends it.
    pin->onProcess(ProcessMode::explain);
    EXPECT_TRUE(session->ended());
    EXPECT_EQ(delegate->pinProcessing()->sourcePin(), pin);

    // OCR runs beside the pin; closing every pin hides its result.
    pin->onProcess(ProcessMode::ocr);
    ASSERT_NE(delegate->pinProcessing()->existingPanel(), nullptr);
    // The panel stays available after it is hidden, so the same accessor can be used again once
    // the pins are closed.
    EXPECT_TRUE(delegate->pinProcessing()->existingPanel()->isVisible());
    delegate->pinBoard().closePins();
    EXPECT_FALSE(delegate->pinProcessing()->existingPanel()->isVisible());
    // The processing must let go of the pin as well, or it would keep pointing to a window that is
    // about to be deleted.
    EXPECT_EQ(delegate->pinProcessing()->sourcePin(), nullptr);
}
