/*
 * Carries signals out of the handler through a pipe. The handler writes one byte, the socket
 * notifier wakes the event loop, and readSignals() turns the bytes into quitRequested(). The
 * descriptors are globals because a signal handler receives no object, which is why a single
 * instance can be installed.
 */
#include "platform/TerminationSignals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QSocketNotifier>

namespace {

Q_LOGGING_CATEGORY(lcSignals, "com.vantorel.app.signals", QtInfoMsg)

constexpr int kHandledSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe between the handler and the main thread; -1 while no instance is installed.
volatile sig_atomic_t s_writeFd = -1;
// Also marks that an instance is installed; the constructor tests it.
int s_readFd = -1;

void handleSignal(int signalNumber)
{
    // The interrupted code may be about to check errno, and write() can change it.
    const int savedErrno = errno;
    const int fd = s_writeFd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds a pending request; dropping this one loses nothing.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    if (s_readFd >= 0) {
        qCWarning(lcSignals, "Termination signals are already handled");
        return;
    }
    int fds[2];
    // Non-blocking at both ends: the handler can't hang on a full pipe, and the loop in
    // readSignals() ends once the pipe is empty. Child programs don't inherit the descriptors
    // across exec.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcSignals, "Cannot create the signal pipe: %s", strerror(errno));
        return;
    }
    s_readFd = fds[0];
    s_writeFd = fds[1];
    m_notifier = new QSocketNotifier(s_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignals);

    // Handlers come last, when the pipe and its reader are ready, so that no signal is lost in
    // between.
    struct sigaction action { };
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kHandledSignals)
        sigaction(signalNumber, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // An instance that failed to install must not tear down the one that did.
    if (!m_notifier)
        return;
    // The default handlers return before the pipe closes; otherwise a late signal could write to a
    // closed or reused descriptor.
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kHandledSignals)
        sigaction(signalNumber, &action, nullptr);
    const int writeFd = s_writeFd;
    s_writeFd = -1;
    // The notifier has to go while its descriptor is still open.
    delete m_notifier;
    m_notifier = nullptr;
    ::close(writeFd);
    ::close(s_readFd);
    s_readFd = -1;
}

void TerminationSignals::readSignals()
{
    unsigned char buffer[16];
    ssize_t count = 0;
    // Empties the pipe, emitting once per byte: two signals waiting give two requests.
    while ((count = ::read(s_readFd, buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            qCInfo(lcSignals, "Quit requested by signal %d", int(buffer[i]));
            emit quitRequested(int(buffer[i]));
        }
    }
}
