// The program entry: one instance per session, the former product's preferences, the
// application delegate with its long-lived collaborators, and the event loop.
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QDateTime>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "app/AppDelegate.h"
#include "platform/ApplicationBundle.h"
#include "platform/BuildInfo.h"
#include "platform/ProcessInfo.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "platform/UserDefaults.h"
#include "shell/AppRelauncher.h"
#include "shell/PreferenceMigration.h"
#include "usage/ProductUsageReporter.h"

#if defined(__SANITIZE_ADDRESS__)
// The web engine of the security-verification window frees some of its own memory with a
// size AddressSanitizer does not expect; that is no fault of this program.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0:alloc_dealloc_mismatch=0";
}
#endif

namespace {

// The usage-statistics endpoint: the service base with the path component "product-usage".
QUrl usageEndpoint()
{
    QUrl url = BuildInfo::serviceBaseURL();
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("product-usage"));
    return url;
}

bool hasVisibleWindows()
{
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            return true;
    }
    return false;
}

// Hands this launch over to a running instance. True when this process should end, with
// `exitCode`.
bool handOverToRunningInstance(SingleInstance& instance, int& exitCode)
{
    switch (instance.handOverReopen()) {
    case SingleInstance::HandOver::handedOver:
        exitCode = 0;
        return true;
    case SingleInstance::HandOver::unresponsive:
        std::fprintf(stderr, "vantorel: another instance is running but does not answer\n");
        exitCode = 1;
        return true;
    case SingleInstance::HandOver::noInstance:
        return false;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    // The security-verification window's web engine shares the application's GL contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName(appDisplayName());
    QApplication::setApplicationVersion(appVersion());
    const QStringList arguments = QCoreApplication::arguments();

    // One instance per user session. A replacement started by a relaunch does not hand over:
    // it waits for the instance it replaces and takes over from it once start-up begins.
    SingleInstance instance;
    if (!arguments.contains(AppRelauncher::kRelaunchParentArgument)) {
        int exitCode = 0;
        if (handOverToRunningInstance(instance, exitCode))
            return exitCode;
        // Another launch may have started listening in the meantime.
        if (!instance.listen() && handOverToRunningInstance(instance, exitCode))
            return exitCode;
    }

    runPreferenceMigration();
    // A tray application: closing its last window does not end it.
    application.setQuitOnLastWindowClosed(false);

    AppRelauncher relauncher(AppRelauncher::currentApplicationLocation(), ProcessInfo::currentProcessID(), arguments);

    AppDelegate::Configuration configuration;
    configuration.launchStartedAt = ProcessInfo::systemUptime();
    configuration.defaults = &UserDefaults::standard();
    configuration.showsFirstLaunchGuideOnLaunch = ApplicationBundle::runsAsInstalledApplication();
    configuration.usageReporter = std::make_unique<ProductUsageReporter>(
        UserDefaults::standard(), [] { return QDateTime::currentDateTimeUtc(); }, usageEndpoint(), appVersion(), true);
    configuration.arguments = arguments;
    configuration.waitForParentExit = [&relauncher](double timeoutSeconds, CancellationToken token) {
        return relauncher.waitForParentExit(timeoutSeconds, token);
    };
    AppDelegate delegate(std::move(configuration));

    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate,
        [&delegate] { delegate.applicationShouldHandleReopen(hasVisibleWindows()); });
    QObject::connect(&delegate, &AppDelegate::startupBegan, &instance, [&instance] {
        if (!instance.isListening())
            instance.listen();
    });
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::quitRequested, &delegate, &AppDelegate::requestQuit);
    QObject::connect(&delegate, &AppDelegate::terminated, &application, &QCoreApplication::quit, Qt::QueuedConnection);
    // A logout or shutdown saves pending conversation state before the session manager ends
    // the program.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &delegate, &AppDelegate::commitSessionData,
        Qt::DirectConnection);

    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    return application.exec();
}
