#include "platform/TextRecognitionHelperEngine.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ApplicationBundle.h"
#include "platform/TextRecognitionStream.h"

extern char** environ;

namespace {

using Wire = TextRecognitionWire;

// How an ended process ended, in the words of a detail.
QString describeEnd(int status)
{
    if (WIFEXITED(status))
        return QStringLiteral("it exited with status %1").arg(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return QStringLiteral("it was ended by signal %1 (%2)")
            .arg(WTERMSIG(status))
            .arg(QString::fromLocal8Bit(strsignal(WTERMSIG(status))));
    return QStringLiteral("it ended with status %1").arg(status);
}

// The processor time process `pid` has used so far, in clock ticks; nothing when it cannot be
// read.
std::optional<long long> processorTicks(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // After the command's name, which ends with the last ')': the state, then ten more fields,
    // then the user and the system time.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    return fields[11].toLongLong() + fields[12].toLongLong();
}

// Throws Abandoned (stalled) from a wait once the helper has used no processor time for
// `stall`.
class StallWatch {
public:
    StallWatch(pid_t pid, std::chrono::milliseconds stall)
        : m_pid(pid)
        , m_stall(stall)
        , m_ticks(processorTicks(pid))
        , m_since(std::chrono::steady_clock::now())
    { }

    void check()
    {
        const std::optional<long long> ticks = processorTicks(m_pid);
        const auto now = std::chrono::steady_clock::now();
        // Unreadable counts as progress: the deadline still holds.
        if (!ticks || ticks != m_ticks) {
            m_ticks = ticks;
            m_since = now;
            return;
        }
        if (now - m_since >= m_stall)
            throw TextRecognitionStream::Abandoned(TextRecognitionStream::Abandoned::Reason::stalled,
                "it used no processor time for " + std::to_string(m_stall.count()) + " ms");
    }

private:
    const pid_t m_pid;
    const std::chrono::milliseconds m_stall;
    std::optional<long long> m_ticks;
    std::chrono::steady_clock::time_point m_since;
};

}  // namespace

// A running helper and the thread that started it. The helper asks to be killed when that
// thread ends (PR_SET_PDEATHSIG counts the thread, not the process), so the thread waits here
// until the helper has ended rather than being a recognition queue's worker, which expires.
struct TextRecognitionHelperEngine::Helper {
    pid_t pid = 0;
    int socket = -1;
    std::thread keeper;
    std::mutex mutex;
    std::condition_variable released;
    bool ending = false;
};

TextRecognitionHelperEngine::TextRecognitionHelperEngine(TextLookup lookup, QString program)
    : TextRecognitionHelperEngine(std::move(lookup), std::move(program), Deadlines())
{ }

TextRecognitionHelperEngine::TextRecognitionHelperEngine(TextLookup lookup, QString program, Deadlines deadlines)
    : m_lookup(std::move(lookup))
    , m_program(program.isEmpty() ? installedProgram() : std::move(program))
    , m_deadlines(deadlines)
    , m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{ }

TextRecognitionHelperEngine::~TextRecognitionHelperEngine()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_helper)
            end();
    }
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

QString TextRecognitionHelperEngine::installedProgram()
{
    const QString name = QLatin1StringView(kProgramFileName);
    // When none is found, the path beside the program: the error of starting it names it.
    return ApplicationBundle::helperProgram(name).value_or(
        QDir::cleanPath(QFileInfo(ApplicationBundle::executablePath()).absolutePath() + u'/' + name));
}

QStringList TextRecognitionHelperEngine::supportedRecognitionLanguages()
{
    return call(Wire::encodeSupportedLanguages(), Wire::ReplyKind::languages, deadlineFor(0)).languages;
}

std::vector<RecognizedTextObservation> TextRecognitionHelperEngine::recognize(
    const QImage& image, const TextRecognitionRequest& request)
{
    // The helper would refuse it: it fails here, and the helper goes on.
    if (!Wire::carries(image))
        throw error(kRecognitionFailedError, kRecognitionFailedText,
            QStringLiteral("An image of %1 × %2 pixels is larger than the text recognition helper reads")
                .arg(image.width())
                .arg(image.height()));
    QImage converted;
    return call(Wire::encodeRecognize(image, request, converted), Wire::ReplyKind::observations,
        deadlineFor(double(image.width()) * image.height()))
        .observations;
}

void TextRecognitionHelperEngine::prepare(const TextRecognitionRequest& request)
{
    call(Wire::encodePrepare(request), Wire::ReplyKind::prepared, deadlineFor(0));
}

void TextRecognitionHelperEngine::releaseSpareMemory()
{
    // The helper's whole memory is spare once it is idle: ending it gives all of it back.
    std::lock_guard lock(m_mutex);
    if (m_helper)
        end();
}

void TextRecognitionHelperEngine::shutDown()
{
    m_shutDown = true;
    // The counter stays above zero: every wait from now on ends at once.
    const std::uint64_t one = 1;
    if (m_wakeFd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    }
}

int TextRecognitionHelperEngine::helperPid() const
{
    return m_helperPid;
}

std::chrono::milliseconds TextRecognitionHelperEngine::deadlineFor(double pixels) const
{
    return m_deadlines.base
        + std::chrono::milliseconds(std::llround(double(m_deadlines.perMegapixel.count()) * pixels / 1e6));
}

TextRecognitionWire::Reply TextRecognitionHelperEngine::call(const TextRecognitionWire::EncodedRequest& request,
    TextRecognitionWire::ReplyKind expected, std::chrono::milliseconds allowed)
{
    std::lock_guard lock(m_mutex);
    if (m_shutDown)
        throw error(
            kRecognitionFailedError, kRecognitionFailedText, QStringLiteral("Text recognition has been shut down"));
    if (!m_helper)
        start();
    TextRecognitionStream::Patience patience;
    patience.deadline = TextRecognitionStream::Clock::now() + allowed;
    patience.wakeFd = m_wakeFd;
    StallWatch stallWatch(m_helper->pid, m_deadlines.stall);
    patience.check = [&stallWatch] { stallWatch.check(); };
    Wire::Reply reply;
    try {
        TextRecognitionStream::write(
            m_helper->socket, request.head.constData(), std::size_t(request.head.size()), patience);
        if (request.pixelBytes)
            TextRecognitionStream::write(m_helper->socket, request.pixels, request.pixelBytes, patience);
        const std::optional<QByteArray> payload = TextRecognitionStream::readFrame(m_helper->socket, patience);
        if (!payload)
            throw TextRecognitionStream::Broken("it closed its socket without answering");
        reply = Wire::decodeReply(*payload);
        if (reply.kind != expected && reply.kind != Wire::ReplyKind::error)
            throw Wire::Malformed("a reply of another kind than the request's");
    } catch (const TextRecognitionStream::Abandoned& abandoned) {
        // Stopped, stuck or shut down: it is not waited for any longer.
        const QString how = end(true);
        const QString why = abandoned.reason == TextRecognitionStream::Abandoned::Reason::woken
            ? QStringLiteral("text recognition was shut down during the call")
            : abandoned.reason == TextRecognitionStream::Abandoned::Reason::deadline
            ? QStringLiteral("it did not answer within %1 ms").arg(allowed.count())
            : QString::fromUtf8(abandoned.what());
        throw error(kRecognitionFailedError, kRecognitionFailedText,
            QStringLiteral("The text recognition helper %1 was ended: %2 (%3)").arg(m_program, why, how));
    } catch (const std::exception& failure) {
        // A broken stream, a malformed reply: nothing more from this helper can be trusted.
        const QString reason = QString::fromUtf8(failure.what());
        const QString how = end();
        throw error(kRecognitionFailedError, kRecognitionFailedText,
            QStringLiteral("The text recognition helper %1 stopped during a call (%2; %3)")
                .arg(m_program, reason, how));
    }
    if (reply.kind == Wire::ReplyKind::error)
        throw translated(reply.error);
    return reply;
}

void TextRecognitionHelperEngine::start()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        const int reason = errno;
        throw error(kEngineUnavailableError, kEngineUnavailableText,
            QStringLiteral("No socket for the text recognition helper %1: %2")
                .arg(m_program, QString::fromLocal8Bit(std::strerror(reason))));
    }
    int childEnd = ends[1];
    // dup2 onto itself would leave the descriptor close-on-exec.
    if (childEnd == kHelperSocketFd) {
        childEnd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kHelperSocketFd + 1);
        ::close(ends[1]);
    }

    auto helper = std::make_unique<Helper>();
    std::promise<std::pair<pid_t, int>> spawnedPromise;
    std::future<std::pair<pid_t, int>> spawned = spawnedPromise.get_future();
    helper->keeper = std::thread([promise = std::move(spawnedPromise), childEnd, program = m_program.toLocal8Bit(),
                                     state = helper.get()]() mutable {
        int result = childEnd < 0 ? EMFILE : 0;
        pid_t pid = 0;
        if (result == 0) {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
            // Whatever the libraries print goes where the program's messages go, never into the
            // socket.
            posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
            posix_spawn_file_actions_adddup2(&actions, childEnd, kHelperSocketFd);
            posix_spawn_file_actions_addclosefrom_np(&actions, kHelperSocketFd + 1);
            posix_spawnattr_t attributes;
            posix_spawnattr_init(&attributes);
            sigset_t none;
            sigemptyset(&none);
            posix_spawnattr_setsigmask(&attributes, &none);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
            std::string parent = std::to_string(::getpid());
            char* argv[] = {program.data(), parent.data(), nullptr};
            result = posix_spawn(&pid, program.constData(), &actions, &attributes, argv, environ);
            posix_spawnattr_destroy(&attributes);
            posix_spawn_file_actions_destroy(&actions);
        }
        promise.set_value({pid, result});
        if (result != 0)
            return;
        std::unique_lock lock(state->mutex);
        state->released.wait(lock, [state] { return state->ending; });
    });
    const auto [pid, result] = spawned.get();
    if (childEnd >= 0)
        ::close(childEnd);
    if (result != 0) {
        helper->keeper.join();
        ::close(ends[0]);
        throw error(kEngineUnavailableError, kEngineUnavailableText,
            QStringLiteral("The text recognition helper %1 cannot be started: %2")
                .arg(m_program, QString::fromLocal8Bit(std::strerror(result))));
    }
    helper->pid = pid;
    helper->socket = ends[0];
    m_helper = std::move(helper);
    m_helperPid = int(pid);
}

QString TextRecognitionHelperEngine::end(bool kill)
{
    Helper& helper = *m_helper;
    // The helper exits when its input closes.
    ::close(helper.socket);
    int status = 0;
    bool reaped = false;
    bool lost = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExitGraceMs);
    auto pause = std::chrono::milliseconds(1);
    while (!kill && !m_shutDown) {
        const pid_t ended = ::waitpid(helper.pid, &status, WNOHANG);
        if (ended == helper.pid) {
            reaped = true;
            break;
        }
        if (ended < 0 && errno != EINTR) {
            // Reaped elsewhere: its id may be another process's by now, never to be killed.
            lost = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    QString how;
    if (lost) {
        how = QStringLiteral("it could not be waited for");
    } else if (!reaped) {
        // Only this thread reaps it: until then its id is still its own. A stopped process ends
        // on SIGKILL too.
        ::kill(helper.pid, SIGKILL);
        pid_t ended;
        do
            ended = ::waitpid(helper.pid, &status, 0);
        while (ended < 0 && errno == EINTR);
        how = ended != helper.pid ? QStringLiteral("it could not be waited for")
            : kill                ? describeEnd(status)
                                  : describeEnd(status) + QStringLiteral(", after it did not exit in time");
    } else {
        how = describeEnd(status);
    }
    {
        std::lock_guard lock(helper.mutex);
        helper.ending = true;
    }
    helper.released.notify_all();
    helper.keeper.join();
    m_helper.reset();
    m_helperPid = 0;
    return how;
}

PlatformError TextRecognitionHelperEngine::error(int code, const char* sourceText, const QString& detail) const
{
    const QString text = QString::fromUtf8(sourceText);
    return PlatformError(
        kDomain, code, m_lookup ? m_lookup(text) : text, std::make_shared<const PlatformError>(kDomain, code, detail));
}

PlatformError TextRecognitionHelperEngine::translated(const PlatformError& error) const
{
    std::shared_ptr<const PlatformError> underlying;
    if (error.underlying())
        underlying = std::make_shared<const PlatformError>(translated(*error.underlying()));
    const QString& description = error.localizedDescription();
    return PlatformError(error.domain(), error.code(), m_lookup ? m_lookup(description) : description, underlying);
}
