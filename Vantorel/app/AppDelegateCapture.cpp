// Capture dispatch: the capture controller and the standard capture it is built with, the
// pins' processing, the global hot keys' registration, and the actions launches ask for.
#include "app/AppDelegate.h"

#include <QGuiApplication>
#include <QMessageBox>

#include "account-web/SignInWindow.h"
#include "capture/annotations/AnnotationPreferences.h"
#include "capture/display/DisplayCapture.h"
#include "conversations/coordinator/ConversationCoordinator.h"
#include "platform/WindowLevel.h"
#include "shell/HotKey.h"
#include "shell/LocalizedText.h"
#include "usage/ProductUsageReporter.h"

namespace {

// The alert of a failed capture.
void showCaptureFailureAlert(const CaptureFailureDescription& description)
{
    // The alert is shown, not run: the capture task ends at once, so the status item comes
    // back and new capture requests are served while the alert waits to be read.
    auto* alert = new QMessageBox(QMessageBox::Warning, description.title, description.title);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setInformativeText(description.message);
    alert->addButton(localizedText(QStringLiteral("知道了")), QMessageBox::AcceptRole);
    alert->show();
    alert->raise();
    alert->activateWindow();
}

}  // namespace

void AppDelegate::installCapture(Configuration& configuration)
{
    const QPointer<AppDelegate> delegate(this);
    CaptureController::Configuration capture;
    capture.captureOperation = std::move(configuration.captureOperation);
    if (!capture.captureOperation) {
        Q_ASSERT_X(m_platform.displayCapture, "AppDelegate", "the default capture needs a display capture");
        // The overlays' windows are made while the screens are copied.
        capture.captureOperation = [backend = m_platform.displayCapture, delegate](CancellationToken token) {
            return captureDisplays(backend, std::move(token), [delegate](const std::vector<CaptureCore::Rect>& frames) {
                if (delegate)
                    delegate->capture().prepareOverlays(frames);
            });
        };
    }
    capture.sessionFactory = std::move(configuration.sessionFactory);
    if (!capture.sessionFactory) {
        capture.sessionFactory = [engine = m_platform.textRecognition, aiSettings = m_aiSettings](
                                     std::vector<CaptureCore::DisplaySnapshot> snapshots, CaptureIntent intent,
                                     const ShortcutConfiguration& shortcuts) {
            return new CaptureSession(std::move(snapshots), AnnotationPreferences::shared(), intent, shortcuts,
                CaptureSession::recognizeWith(engine), {}, CaptureSession::aiSettingsFrom(aiSettings));
        };
    }
    capture.captureFailureHandler = std::move(configuration.captureFailureHandler);
    if (!capture.captureFailureHandler) {
        capture.captureFailureHandler = [delegate](const std::exception_ptr& error) {
            const CaptureFailureDescription description = captureFailureMessage(error);
            if (!description.isPermission)
                showCaptureFailureAlert(description);
            else if (delegate)
                delegate->showScreenRecordingPermission();
        };
    }
    // Only as a native Wayland client: on X the backing stores are memory shared with the X
    // server, which a capture's end hands back (OverlayWindow::dispose) rather than holding it
    // while idle.
    capture.keepsOverlayWindows = configuration.keepsOverlayWindows.value_or(
        WindowLevel::style() == WindowLevelFlags::Style::wayland);
    capture.keptOverlayBuffersLifetime = configuration.keptOverlayBuffersLifetime;
    capture.frontmostWindow = configuration.frontmostWindow ? std::move(configuration.frontmostWindow)
                                                            : &ActiveWindow::current;
    capture.activateWindow = configuration.activateWindow ? std::move(configuration.activateWindow)
                                                          : &ActiveWindow::activate;
    capture.applicationState = configuration.applicationState ? std::move(configuration.applicationState)
                                                              : &QGuiApplication::applicationState;
    capture.recognitionWarmUp = std::make_unique<TextRecognitionWarmUp>(m_platform.textRecognition);
    m_capture = std::make_unique<CaptureController>(*this, std::move(capture));
    m_captureRequests = std::make_unique<CaptureRequestRouter>(*this, *m_capture);
    m_pinBoard = std::make_unique<PinBoard>(*this);
}

void AppDelegate::installCaptureDefaults()
{
    if (!m_pinProcessing) {
        m_pinProcessing = new PinProcessingController(
            {ProcessingRun::recognizeWith(m_platform.textRecognition), ProcessingRun::defaultGenerate(),
                ProcessingRun::aiSettingsFrom(m_aiSettings)},
            this);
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
            if (const QPointer<AppDelegate> d = delegate; d && d->m_conversations)
                d->m_conversations->resetCurrentConversation();
        };
    }
    if (!m_registerHotKey) {
        Q_ASSERT_X(m_platform.hotKeys, "AppDelegate", "the default hot keys need a hot-key backend");
        m_registerHotKey = [backend = m_platform.hotKeys](ShortcutAction action, uint16_t keyCode,
                               uint64_t modifierBits, GlobalShortcutController::Handler handler) {
            return HotKey::registration(keyCode, modifierBits, std::move(handler), *backend, action);
        };
    }
}

void AppDelegate::performShortcutAction(ShortcutAction action)
{
    if (m_lifecycle->phase() == LifecyclePhase::launching || !m_shortcuts) {
        m_pendingShortcutActions.append(action);
        return;
    }
    m_shortcuts->performAction(action);
}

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
