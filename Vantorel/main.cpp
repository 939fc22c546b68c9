// The program entry, which the launcher (launcher/Launcher.cpp) loads and calls: one instance
// per session, the former product's preferences, the program's composition (AppComposition: the
// platform's backends and the application delegate with its long-lived collaborators), and the
// event loop.
#include <cstdio>
#include <memory>
#include <optional>

#include <QApplication>

#include "app/AppComposition.h"
#include "platform/BuildInfo.h"
#include "platform/EventLoopDrain.h"
#include "platform/MemoryTuning.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "platform/UserDefaults.h"
#include "platform/WindowPlatformChoice.h"
#include "shell/AppRelauncher.h"
#include "shell/LaunchCommand.h"
#include "shell/LocalizedText.h"
#include "shell/PreferenceMigration.h"
#include "shell/QtTranslations.h"
#include "widgets/InterfaceAppearance.h"
#include "widgets/WindowAccessibility.h"

namespace {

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
    InterfaceAppearance::applyToApplication();
    WindowAccessibility::install();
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

    // A replacement takes over the session once its parent has gone, unless a launch by the
    // user got there first: then that launch is told to reopen and the replacement quits.
    AppComposition composition(windowPlatform, arguments, [&instance] {
        if (instance.isListening() || instance.listen())
            return true;
        int exitCode = 0;
        handOverToRunningInstance(instance, std::nullopt, exitCode);
        return false;
    });
    if (command.action)
        composition.delegate().performShortcutAction(*command.action);
    TerminationSignals terminationSignals;
    composition.connect(application, instance, terminationSignals);

    const int status = application.exec();
    composition.release();
    letCancelledWorkEnd();
    // The last folder saved to may still be on its way to the settings file.
    UserDefaults::standard().waitForPendingWrites();
    return status;
}
