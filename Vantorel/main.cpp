// The program entry, which the launcher (launcher/Launcher.cpp) loads and calls: one instance
// per session, the former product's preferences, the platform's backends (the one place that
// chooses them), the application delegate with its long-lived collaborators, and the event loop.
#include <cstdio>
#include <memory>
#include <optional>

#include <QApplication>
#include <QDateTime>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "ai/AISettingsStore.h"
#include "app/AppDelegate.h"
#include "platform/ApplicationBundle.h"
#include "platform/BuildInfo.h"
#include "platform/EventLoopDrain.h"
#include "platform/MemoryTuning.h"
#include "platform/PlatformServices.h"
#include "platform/ProcessInfo.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "platform/UserDefaults.h"
#include "platform/WindowLevel.h"
#include "platform/WindowPlatformChoice.h"
#include "shell/AppRelauncher.h"
#include "shell/AppUpdateController.h"
#include "shell/KeychainVault.h"
#include "shell/LaunchCommand.h"
#include "shell/LocalizedText.h"
#include "shell/PreferenceMigration.h"
#include "shell/QtTranslations.h"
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

// Hands this launch over to a running instance: the action it names, or a reopen. True when
// this process should end, with `exitCode`.
bool handOverToRunningInstance(SingleInstance& instance, std::optional<ShortcutAction> action, int& exitCode)
{
    const SingleInstance::HandOver handOver = action ? instance.handOverAction(ShortcutActions::rawValue(*action))
                                                     : instance.handOverReopen();
    switch (handOver) {
    case SingleInstance::HandOver::handedOver:
        exitCode = 0;
        return true;
    case SingleInstance::HandOver::unresponsive:
        std::fputs(SingleInstanceClient::kUnresponsiveMessage, stderr);
        exitCode = 1;
        return true;
    case SingleInstance::HandOver::noInstance:
        return false;
    }
    return false;
}

// The command line as QCoreApplication::arguments() gives it, read before the application
// object exists.
QStringList commandLine(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

}  // namespace

// The launcher calls this as the program's main() once it has not handed the launch over.
extern "C" __attribute__((visibility("default"))) int vantorelProgramMain(int argc, char** argv)
{
    // A launch that a running instance takes over ends here, before the window platform and the
    // application object start. The launcher hands the common launches over before this module
    // is even loaded; this catches the rest (`--capture` among Qt's own options, an instance
    // that started meanwhile). Anything else this reading does not accept (--help, an unknown
    // option, Qt's own options) is read again below.
    QString instanceSocket;
    {
        const QStringList launchArguments = commandLine(argc, argv);
        const LaunchCommand launch = LaunchCommand::parse(launchArguments);
        // The options need no display: a terminal without one still gets them (the core
        // application object gives the usage line the program's name).
        if (launch.kind == LaunchCommand::Kind::help) {
            const QCoreApplication core(argc, argv);
            std::fputs(qPrintable(LaunchCommand::parse(QCoreApplication::arguments()).text), stdout);
            return 0;
        }
        instanceSocket = SingleInstance::defaultSocketPath();
        if (launch.kind == LaunchCommand::Kind::start
            && !launchArguments.contains(AppRelauncher::kRelaunchParentArgument)) {
            SingleInstance running(instanceSocket);
            int exitCode = 0;
            if (handOverToRunningInstance(running, launch.action, exitCode))
                return exitCode;
        }
    }

    // The window platform is chosen before the application object exists: an X client in an X
    // session and on GNOME and KDE (XWayland), a native Wayland client on wlroots compositors.
    const WindowPlatformChoice windowPlatform = WindowPlatformChoice::choose(QProcessEnvironment::systemEnvironment());
    windowPlatform.apply();

    // No GL at start: the program draws with the raster engine, and the security-verification
    // page's web engine (which wants shared GL contexts) runs in a helper program of its own.
    QApplication application(argc, argv);
    // Screen frames go back to the system when a capture ends.
    MemoryTuning::keepLargeBuffersReturnable();
    QApplication::setApplicationName(appDisplayName());
    QApplication::setApplicationVersion(appVersion());
    const QStringList arguments = QCoreApplication::arguments();
    const LaunchCommand command = LaunchCommand::parse(arguments);
    switch (command.kind) {
    case LaunchCommand::Kind::start:
        break;
    case LaunchCommand::Kind::help:
        std::fputs(qPrintable(command.text), stdout);
        return 0;
    case LaunchCommand::Kind::invalid:
        std::fprintf(stderr, "vantorel: %s\nTry 'vantorel --help' for the options.\n", qPrintable(command.text));
        return LaunchCommand::kInvalidExitCode;
    }

    // One instance per user session. A replacement started by a relaunch does not hand over:
    // it waits for the instance it replaces and takes over from it once start-up begins.
    SingleInstance instance(instanceSocket);
    if (!arguments.contains(AppRelauncher::kRelaunchParentArgument)) {
        int exitCode = 0;
        // No instance answered before start-up; another launch may have started listening since.
        if (!instance.listen() && handOverToRunningInstance(instance, command.action, exitCode))
            return exitCode;
    }

    runPreferenceMigration();
    // Qt's own dialogs (the save dialog) speak the interface language too.
    QtTranslations::install(launchInterfaceLanguage());
    // A tray application: closing its last window does not end it.
    application.setQuitOnLastWindowClosed(false);

    const std::unique_ptr<AppUpdateController> updater = AppUpdateController::makeForRunningApplication();

    // The platform's backends: the set for the session, or the in-memory one that
    // VANTOREL_PLATFORM=memory forces. Built after the application object, whose X connection the hot keys use. They,
    // the keychain vault over them and the AI settings are never released: a hot key's queued
    // press and keychain work on the vault's thread may outlast main().
    // Held by statics, so they stay reachable (and a leak check does not count them) when
    // main() returns.
    static const auto* platform = new PlatformServices(
        PlatformServices::create([](const QString& source) { return localizedText(source); }, windowPlatform.session));
    // How window levels become windows on this platform (popups of the overlay and pins placed
    // through the compositor as a native Wayland client; kept-above windows on KDE).
    WindowLevel::configure(
        WindowLevelFlags::styleFor(platform->session, QGuiApplication::platformName()), platform->windowPlacement);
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
    configuration.claimInstance = [&instance] {
        if (instance.isListening() || instance.listen())
            return true;
        int exitCode = 0;
        handOverToRunningInstance(instance, std::nullopt, exitCode);
        return false;
    };
    configuration.platform = *platform;
    configuration.aiSettings = aiSettings;
    configuration.appUpdater = updater.get();
    auto delegate = std::make_unique<AppDelegate>(std::move(configuration));

    QObject::connect(&instance, &SingleInstance::reopenRequested, delegate.get(),
        [delegate = delegate.get()] { delegate->applicationShouldHandleReopen(hasVisibleWindows()); });
    // A launch that names a shortcut's action runs it as the hot key would: here once started,
    // or in the instance it hands over to.
    QObject::connect(
        &instance, &SingleInstance::actionRequested, delegate.get(), [delegate = delegate.get()](const QString& name) {
            if (const std::optional<ShortcutAction> action = ShortcutActions::fromRawValue(name))
                delegate->performShortcutAction(*action);
        });
    if (command.action)
        delegate->performShortcutAction(*command.action);
    QObject::connect(delegate.get(), &AppDelegate::startupBegan, &instance, [&instance] {
        if (!instance.isListening())
            instance.listen();
    });
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::quitRequested, &delegate->lifecycle(),
        &ApplicationLifecycle::requestQuit);
    QObject::connect(
        delegate.get(), &AppDelegate::terminated, &application, &QCoreApplication::quit, Qt::QueuedConnection);
    // A logout or shutdown saves pending conversation state before the session manager ends
    // the program.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &delegate->lifecycle(),
        &ApplicationLifecycle::commitSessionData, Qt::DirectConnection);

    QTimer::singleShot(0, &delegate->lifecycle(), &ApplicationLifecycle::applicationDidFinishLaunching);
    const int status = application.exec();
    delegate.reset();
    letCancelledWorkEnd();
    // The last folder saved to may still be on its way to the settings file.
    UserDefaults::standard().waitForPendingWrites();
    return status;
}
