#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include "app/DelegateWindowRule.h"
#include "capture-core/DisplaySnapshot.h"
#include "capture/overlay/PreparedOverlays.h"
#include "capture/session/CaptureSession.h"
#include "capture/text-recognition/TextRecognitionWarmUp.h"
#include "platform/ActiveWindow.h"
#include "platform/CancellationToken.h"
#include "shell/ShortcutConfiguration.h"

class AppDelegate;
class QScreen;
class QTimer;

// The running capture: the capture task that freezes the displays and starts the session, the
// session's callbacks, the overlay windows kept between captures, and the ends and suspensions
// of a capture when the displays change, the application loses the keyboard or a
// settings-like window opens. The delegate owns it; what it needs of the rest of the
// application (the onboarding's state, the conversations, the status item, the pins) it asks
// the delegate.
class CaptureController : public QObject {
    Q_OBJECT
public:
    // Snapshots every display for a capture; throws on failure (TaskCancelled when cancelled).
    using CaptureOperation =
        std::function<QCoro::Task<std::vector<CaptureCore::DisplaySnapshot>>(CancellationToken token)>;
    // Builds a new, not yet started capture session.
    using SessionFactory = std::function<CaptureSession*(std::vector<CaptureCore::DisplaySnapshot> snapshots,
        CaptureIntent intent, const ShortcutConfiguration& shortcuts)>;

    // Everything it is built with is required.
    struct Configuration {
        CaptureOperation captureOperation;
        SessionFactory sessionFactory;
        // Presents a failed capture.
        std::function<void(const std::exception_ptr&)> captureFailureHandler;
        // Whether a capture's overlay windows are kept for the next capture.
        bool keepsOverlayWindows = false;
        // How long kept overlay windows keep their buffers for the next capture.
        std::chrono::milliseconds keptOverlayBuffersLifetime {15000};
        // The desktop's active window, noted when a capture starts, and its activation when
        // the capture ends.
        std::function<std::optional<ActiveWindow::Window>()> frontmostWindow;
        std::function<void(std::uint32_t windowID)> activateWindow;
        // The application's activation state, read when a resign-active has lasted.
        std::function<Qt::ApplicationState()> applicationState;
        // Starts the text recogniser's engine while a capture is open.
        std::unique_ptr<TextRecognitionWarmUp> recognitionWarmUp;
    };

    // A resign-active is acted on only after it has lasted this long, so that the keyboard
    // moving between the capture's own windows does not end the capture.
    static constexpr int kDeactivationDebounceMs = 250;

    CaptureController(AppDelegate& delegate, Configuration configuration);
    ~CaptureController() override;

    void startCaptureTask(CaptureIntent intent);
    void cancelCaptureTask();
    // Makes the overlays' windows of the running capture task while its screenshots are taken.
    void prepareOverlays(const std::vector<CaptureCore::Rect>& frames);
    bool keepsOverlayWindows() const { return m_configuration.keepsOverlayWindows; }
    void showCaptureFailure(const std::exception_ptr& error);
    // Cancels the session's open save dialog, then finishes it unpinned.
    void endSession();
    // Follows the displays and the application's activation; stopObserving() ends it.
    void observeScreensAndActivation();
    void stopObserving();
    void screenChanged();
    void deactivated();
    // Puts a running capture aside; a practice capture ends its tour instead (the tour cannot
    // wait behind a window).
    void suspendCaptureForWindow();
    // The same, for a window that suspends a capture by DelegateWindowRule.
    void suspendCaptureForWindow(DelegateWindow window);
    // Resumes a capture put aside once no open window suspends it any more.
    void resumeCaptureAfterWindow();
    // One of the delegate's windows has closed (and been forgotten): what the rule brings back.
    void delegateWindowClosed(DelegateWindow window);
    // Ends the running capture and closes every pin; part of the teardown at termination.
    void tearDownCaptureAndPins();

    // The next capture is the onboarding's practice capture.
    bool practiceCapturePending() const { return m_practicePending; }
    void setPracticeCapturePending(bool pending) { m_practicePending = pending; }

    CaptureSession* session() const { return m_session.data(); }
    bool hasCaptureTask() const { return m_captureTask.has_value(); }
    const CaptureOperation& captureOperation() const { return m_configuration.captureOperation; }
    const std::optional<ActiveWindow::Window>& previousApp() const { return m_previousApp; }

private:
    static QCoro::Task<> runCaptureTask(
        QPointer<CaptureController> controller, CaptureIntent intent, CancellationToken task);
    void endCaptureTask();
    void expireKeptOverlaysLater();
    void installSessionCallbacks(CaptureSession* session);
    void sessionFinished(CaptureSession* session);
    void observeScreen(QScreen* screen);
    void applicationStateChanged(Qt::ApplicationState state);

    AppDelegate& m_delegate;
    Configuration m_configuration;
    std::optional<CancellationToken> m_captureTask;
    // The running capture task's windows, until its session takes them.
    std::unique_ptr<PreparedOverlays> m_preparedOverlays;
    // As a native Wayland client, the overlay windows of the captures before, hidden, which the
    // next capture task starts from (PreparedOverlays).
    std::unique_ptr<PreparedOverlays> m_keptOverlays;
    // Releases the buffers of m_keptOverlays when no capture took them in time.
    QTimer* m_keptOverlaysExpiry = nullptr;
    QTimer* m_deactivationTimer = nullptr;
    bool m_practicePending = false;
    // A capture replaced by a new one: its end gives the focus back to nothing.
    bool m_replacingSource = false;
    QPointer<CaptureSession> m_session;
    std::optional<ActiveWindow::Window> m_previousApp;
};
