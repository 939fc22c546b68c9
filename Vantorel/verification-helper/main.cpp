// The security-verification helper: shows the verification window with its web page for the
// program that started it, and ends with the window. The program talks to it over its standard
// input and output (VerificationHelperSession); its standard error is the program's. Only this
// program loads the web engine, so the program itself stays free of it and of GL.
#include <unistd.h>

#include <QApplication>

#include "verification-helper/VerificationHelperSession.h"
#include "widgets/InterfaceAppearance.h"
#include "widgets/WindowAccessibility.h"

#if defined(__SANITIZE_ADDRESS__)
// The web engine frees some of its own memory with a size AddressSanitizer does not expect, and
// keeps caches until exit; that is no fault of this program.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0:alloc_dealloc_mismatch=0:detect_leaks=0";
}
#endif

int main(int argc, char** argv)
{
    // The channel keeps the standard output to itself: whatever else writes there (the web
    // engine's logging) lands in standard error.
    const int channelFd = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);

    // The web engine draws through GL contexts shared with the application's.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vantorel-verification-helper"));
    InterfaceAppearance::applyToApplication();
    WindowAccessibility::install();
    application.setQuitOnLastWindowClosed(false);

    VerificationHelperSession session(STDIN_FILENO, channelFd);
    QObject::connect(
        &session, &VerificationHelperSession::ended, &application, &QCoreApplication::quit, Qt::QueuedConnection);
    return application.exec();
}
