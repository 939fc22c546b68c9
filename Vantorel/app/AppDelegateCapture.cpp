// Capture dispatch: the capture controller and the standard capture it is built with, the
// pins' processing, the global hot keys' registration, and the actions launches ask for.
#include "app/AppDelegate.h"

#include <QGuiApplication>
#include <QMessageBox>

#include "account-web/SignInWindow.h"
#include "capture/annotations/AnnotationPreferences.h"
#include "capture/display/DisplayCapture.h"
#include "conversations/coordinator/ConversationCoordinator.h"
#include "conversations/coordinator/ConversationDesk.h"
#include "platform/WindowLevel.h"
#include "shell/HotKey.h"
#include "shell/LocalizedText.h"
#include "usage/ProductUsageReporter.h"

// The closures are moved out of the passed configuration, so the caller must not expect to find
// them there afterwards. The order of construction matters at the end: the request router is given
// a reference to the capture controller, so the controller has to exist first.
void AppDelegate::installCapture(Configuration& configuration)
{
    CaptureController::Configuration capture;
    capture.captureOperation = std::move(configuration.captureOperation);
    capture.sessionFactory = std::move(configuration.sessionFactory);
    capture.captureFailureHandler = std::move(configuration.captureFailureHandler);
    // The caller must have decided this value. A debug build stops here when it is unset, and a
    // build without assertions goes on with false.
    Q_ASSERT(configuration.keepsOverlayWindows.has_value());
    capture.keepsOverlayWindows = configuration.keepsOverlayWindows.value_or(false);
    capture.keptOverlayBuffersLifetime = configuration.keptOverlayBuffersLifetime;
    capture.frontmostWindow = std::move(configuration.frontmostWindow);
    capture.activateWindow = std::move(configuration.activateWindow);
    capture.applicationState = std::move(configuration.applicationState);
    capture.recognitionWarmUp = std::make_unique<TextRecognitionWarmUp>(m_platform.textRecognition);
    m_capture = std::make_unique<CaptureController>(*this, std::move(capture));
    m_captureRequests = std::make_unique<CaptureRequestRouter>(*this, *m_capture);
    m_pinBoard = std::make_unique<PinBoard>(*this);
}

// An existing pin processing controller is kept, so a second call neither replaces it nor rewires
// its callbacks.
void AppDelegate::installCaptureDefaults()
{
    if (!m_pinProcessing) {
        m_pinProcessing = new PinProcessingController(
            {ProcessingRun::recognizeWith(m_platform.textRecognition), ProcessingRun::defaultGenerate(),
                ProcessingRun::aiSettingsFrom(m_aiSettings)},
            this);
        // The callbacks hold a guarded pointer instead of a bare `this`: one that fires after the
        // delegate is gone finds null and does nothing.
        const QPointer<AppDelegate> delegate(this);
        m_pinProcessing->onUsage = [delegate](ProductUsageReporter::Counter counter) {
            if (delegate)
                delegate->m_usageReporter->record(counter);
        };
        m_pinProcessing->onExplain = [delegate](const QImage& image, const CaptureCore::Rect& frame,
                                         const CaptureCore::Size& originalSize) {
            if (const QPointer<AppDelegate> d = delegate)
                d->explainPin(image, frame, originalSize);
        };
        m_pinProcessing->onSignInRequired = [delegate] {
            if (delegate)
                delegate->showSignInWindow();
        };
        m_pinProcessing->onTextProcessing = [delegate] {
            const QPointer<AppDelegate> d = delegate;
            if (!d)
                return;
            // OCR or translation of a pin replaces its explain still waiting for the history.
            d->m_pendingPinExplanation = nullptr;
            // Before the history store has opened there is no coordinator to reset, and dropping
            // the waiting explanation is enough.
            if (d->m_conversations)
                d->m_conversations->coordinator().resetCurrentConversation();
        };
    }
}

// An action that arrives during launch, or before the shortcut controller exists, is queued and
// not run. Two presses during launch leave two entries in the order they came.
void AppDelegate::performShortcutAction(ShortcutAction action)
{
    if (m_lifecycle->phase() == LifecyclePhase::launching || !m_shortcuts) {
        m_pendingShortcutActions.append(action);
        return;
    }
    m_shortcuts->performAction(action);
}

// A window counts as open while its pointer is set, whether or not it is visible. The first-launch
// check hands this list to `DelegateWindowRule` to decide whether the guide must wait.
QList<DelegateWindow> AppDelegate::openDelegateWindows() const
{
    QList<DelegateWindow> open;
    if (m_shortcutSettings)
        open.append(DelegateWindow::settings);
    if (m_aboutWindow)
        open.append(DelegateWindow::about);
    if (m_permissionWindow)
        open.append(DelegateWindow::permission);
    if (m_signInWindow)
        open.append(DelegateWindow::signIn);
    if (m_onboarding->firstLaunchGuide())
        open.append(DelegateWindow::guide);
    return open;
}
