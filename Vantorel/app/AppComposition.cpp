#include "app/AppComposition.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "ai/AISettingsStore.h"
#include "capture/annotations/AnnotationPreferences.h"
#include "capture/display/DisplayCapture.h"
#include "conversations/coordinator/ConversationHistoryService.h"
#include "platform/ActiveWindow.h"
#include "platform/ApplicationBundle.h"
#include "platform/BuildInfo.h"
#include "platform/ProcessInfo.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "platform/UserDefaults.h"
#include "platform/WindowLevel.h"
#include "platform/WindowPlatformChoice.h"
#include "platform/WindowSystemBackend.h"
#include "shell/AppRelauncher.h"
#include "shell/AppUpdateController.h"
#include "shell/HotKey.h"
#include "shell/KeychainVault.h"
#include "shell/LaunchCommand.h"
#include "shell/LocalizedText.h"
#include "shell/PreferenceMigration.h"
#include "shell/ShortcutSettingsStore.h"
#include "usage/ProductUsageReporter.h"
#include "usage/UsageServiceEndpoint.h"

namespace {

// The usage-statistics endpoint: the service base with the path component "product-usage".
// Without an HTTPS service address the reporter keeps counting and sends nothing: every
// request then fails in the transport and backs off.
QUrl usageEndpoint()
{
    return UsageServiceEndpoint::current().value_or(QUrl());
}

bool hasVisibleWindows()
{
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            return true;
    }
    return false;
}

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

// The delegate the standard parts act on, known once it is built.
using BoundDelegate = std::shared_ptr<QPointer<AppDelegate>>;

void completeCapture(AppDelegate::Configuration& configuration, const BoundDelegate& bound)
{
    const PlatformServices& platform = configuration.platform;
    if (!configuration.captureOperation) {
        Q_ASSERT_X(platform.displayCapture, "AppComposition", "the standard capture needs a display capture");
        // The overlays' windows are made while the screens are copied.
        configuration.captureOperation = [backend = platform.displayCapture, bound](CancellationToken token) {
            return captureDisplays(backend, std::move(token), [bound](const std::vector<CaptureCore::Rect>& frames) {
                if (*bound)
                    (*bound)->capture().prepareOverlays(frames);
            });
        };
    }
    if (!configuration.sessionFactory) {
        configuration.sessionFactory = [engine = platform.textRecognition, aiSettings = configuration.aiSettings](
                                           std::vector<CaptureCore::DisplaySnapshot> snapshots, CaptureIntent intent,
                                           const ShortcutConfiguration& shortcuts) {
            return new CaptureSession(std::move(snapshots), AnnotationPreferences::shared(), intent, shortcuts,
                CaptureSession::recognizeWith(engine), {}, CaptureSession::aiSettingsFrom(aiSettings));
        };
    }
    if (!configuration.captureFailureHandler) {
        configuration.captureFailureHandler = [bound](const std::exception_ptr& error) {
            const CaptureFailureDescription description = captureFailureMessage(error);
            if (!description.isPermission)
                showCaptureFailureAlert(description);
            else if (*bound)
                (*bound)->showScreenRecordingPermission();
        };
    }
    // Where the window system keeps them (a native Wayland client): on X the backing stores are
    // memory shared with the X server, which a capture's end hands back (OverlayWindow::dispose)
    // rather than holding it while idle.
    if (!configuration.keepsOverlayWindows)
        configuration.keepsOverlayWindows = WindowSystemBackend::current().capabilities().keepsOverlayWindows;
    if (!configuration.frontmostWindow)
        configuration.frontmostWindow = &ActiveWindow::current;
    if (!configuration.activateWindow)
        configuration.activateWindow = &ActiveWindow::activate;
    if (!configuration.applicationState)
        configuration.applicationState = &QGuiApplication::applicationState;
}

void completeShell(AppDelegate::Configuration& configuration, const BoundDelegate& bound)
{
    if (!configuration.defaults)
        configuration.defaults = &UserDefaults::standard();
    if (!configuration.registerHotKey) {
        Q_ASSERT_X(configuration.platform.hotKeys, "AppComposition", "the standard hot keys need a hot-key backend");
        configuration.registerHotKey = [backend = configuration.platform.hotKeys](ShortcutAction action,
                                           uint16_t keyCode, uint64_t modifierBits,
                                           GlobalShortcutController::Handler handler) {
            return HotKey::registration(keyCode, modifierBits, std::move(handler), *backend, action);
        };
    }
    if (!configuration.shortcutStore)
        configuration.shortcutStore = &ShortcutSettingsStore::shared();
    if (!configuration.systemTrayAvailable) {
        configuration.systemTrayAvailable = [] {
            // Headless platforms (tests, the offscreen renderer) have no desktop to show anything on.
            const bool headless = WindowSystemBackend::current().capabilities().headless;
            return headless || QSystemTrayIcon::isSystemTrayAvailable();
        };
    }
    if (!configuration.waitForParentExit && configuration.relauncher) {
        // The relauncher lives as long as the delegate that waits through it.
        AppRelauncher* relauncher = configuration.relauncher.get();
        configuration.waitForParentExit = [relauncher](double timeoutSeconds, CancellationToken token) {
            return relauncher->waitForParentExit(timeoutSeconds, token);
        };
    }
    if (!configuration.claimInstance)
        configuration.claimInstance = [] { return true; };
    if (!configuration.finishTermination) {
        configuration.finishTermination = [bound] {
            if (*bound)
                (*bound)->lifecycle().terminate();
        };
    }
}

void completeConversations(AppDelegate::Configuration& configuration, const BoundDelegate& bound)
{
    if (configuration.conversationDirectory.isEmpty())
        configuration.conversationDirectory = conversationStorageDirectory();
    if (configuration.historyDirectory.isEmpty())
        configuration.historyDirectory = configuration.conversationDirectory;
    const auto service = [bound] {
        return QPointer<ConversationHistoryService>(*bound ? (*bound)->historyService() : nullptr);
    };
    if (!configuration.loadHistoryPage) {
        configuration.loadHistoryPage = [service](QString query, int limit, int offset) {
            return ConversationHistoryService::page(service(), std::move(query), limit, offset);
        };
    }
    if (!configuration.deleteConversations) {
        configuration.deleteConversations = [service](std::optional<QUuid> id) {
            return ConversationHistoryService::remove(service(), id);
        };
    }
    if (!configuration.openConversation) {
        configuration.openConversation = [bound](QUuid id) {
            if (*bound)
                (*bound)->openStoredConversation(id);
        };
    }
}

}  // namespace

std::unique_ptr<AppDelegate> AppComposition::build(AppDelegate::Configuration configuration)
{
    const auto bound = std::make_shared<QPointer<AppDelegate>>();
    completeShell(configuration, bound);
    completeCapture(configuration, bound);
    completeConversations(configuration, bound);
    auto delegate = std::make_unique<AppDelegate>(std::move(configuration));
    *bound = delegate.get();
    return delegate;
}

AppComposition::AppComposition(
    const WindowPlatformChoice& windowPlatform, const QStringList& arguments, std::function<bool()> claimInstance)
    : m_updater(AppUpdateController::makeForRunningApplication())
{
    // The platform's backends: the set for the session, or the in-memory one that
    // VANTOREL_PLATFORM=memory forces. Built after the application object, whose X connection the hot keys use. They,
    // the keychain vault over them and the AI settings are never released: a hot key's queued
    // press and keychain work on the vault's thread may outlast main().
    // Held by statics, so they stay reachable (and a leak check does not count them) when
    // main() returns.
    static const auto* platform = new PlatformServices(
        PlatformServices::create([](const QString& source) { return localizedText(source); }, windowPlatform.session));
    // The program's windows live in the set's window system (popups of the overlay and pins
    // placed through the compositor as a native Wayland client; kept-above windows on KDE).
    platform->install();
    static auto* keychainVault = new KeychainVault(platform->keychain);
    static auto* aiSettings = new AISettingsStore(UserDefaults::standard(), *keychainVault);

    AppDelegate::Configuration configuration;
    configuration.launchStartedAt = ProcessInfo::systemUptime();
    configuration.defaults = &UserDefaults::standard();
    configuration.showsFirstLaunchGuideOnLaunch = ApplicationBundle::runsAsInstalledApplication();
    configuration.usageReporter = std::make_unique<ProductUsageReporter>(
        UserDefaults::standard(), [] { return QDateTime::currentDateTimeUtc(); }, usageEndpoint(), appVersion(), true);
    configuration.arguments = arguments;
    // The delegate owns the relauncher; a replacement waits through it.
    configuration.relauncher = std::make_unique<AppRelauncher>(
        AppRelauncher::currentApplicationLocation(), ProcessInfo::currentProcessID(), arguments);
    // A replacement takes over the session once its parent has gone, unless a launch by the
    // user got there first: then that launch is told to reopen and the replacement quits.
    configuration.claimInstance = std::move(claimInstance);
    configuration.platform = *platform;
    configuration.aiSettings = aiSettings;
    configuration.appUpdater = m_updater.get();
    m_delegate = build(std::move(configuration));
}

AppComposition::~AppComposition() = default;

void AppComposition::connect(
    QApplication& application, SingleInstance& instance, TerminationSignals& terminationSignals)
{
    AppDelegate* delegate = m_delegate.get();
    QObject::connect(&instance, &SingleInstance::reopenRequested, delegate,
        [delegate] { delegate->applicationShouldHandleReopen(hasVisibleWindows()); });
    // A launch that names a shortcut's action runs it as the hot key would: here once started,
    // or in the instance it hands over to.
    QObject::connect(&instance, &SingleInstance::actionRequested, delegate, [delegate](const QString& name) {
        if (const std::optional<ShortcutAction> action = ShortcutActions::fromRawValue(name))
            delegate->performShortcutAction(*action);
    });
    QObject::connect(delegate, &AppDelegate::startupBegan, &instance, [&instance] {
        if (!instance.isListening())
            instance.listen();
    });
    QObject::connect(&terminationSignals, &TerminationSignals::quitRequested, &delegate->lifecycle(),
        &ApplicationLifecycle::requestQuit);
    QObject::connect(delegate, &AppDelegate::terminated, &application, &QCoreApplication::quit, Qt::QueuedConnection);
    // A logout or shutdown saves pending conversation state before the session manager ends
    // the program.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &delegate->lifecycle(),
        &ApplicationLifecycle::commitSessionData, Qt::DirectConnection);
    QTimer::singleShot(0, &delegate->lifecycle(), &ApplicationLifecycle::applicationDidFinishLaunching);
}

void AppComposition::release()
{
    m_delegate.reset();
}
