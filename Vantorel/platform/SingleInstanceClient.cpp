/*
 * Sends one request line to a listening instance over a Unix domain socket and sums up the
 * exchange as a HandOver value. Both public hand-over functions end in handOver(), which checks
 * the path and its folder, connects, sends and waits for the answer line. Failures before the
 * connection stands give noInstance, except a queue that stays full; after that, anything but the
 * exact answer gives unresponsive. No state is kept between calls.
 */
#include "platform/SingleInstanceClient.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace SingleInstanceClient {

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr useconds_t kConnectRetryMicroseconds = 10'000;

// Closes the socket it holds.
struct Descriptor {
    explicit Descriptor(int descriptor)
        : fd(descriptor)
    { }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // given to another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    const int fd;
};

// The steady clock keeps the limits right when the system time is changed.
int elapsedMs(std::chrono::steady_clock::time_point since)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// "/run/a/s" gives "/run/a", "/s" gives "/" and a bare "s" gives ".".
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

HandOver handOver(const std::string& socketPath, std::string_view request, int timeoutMs)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path exactly is refused too, since it leaves no room for the final
    // zero. The zeroed address supplies that zero after the memcpy below.
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
        return HandOver::noInstance;
    // A socket in a folder someone else controls is not this user's instance.
    if (!isPrivateFolder(folderOf(socketPath), unsigned(::getuid())))
        return HandOver::noInstance;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());

    const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.fd < 0)
        return HandOver::noInstance;
    // A listening instance whose queue of unaccepted connections is full answers EAGAIN: it
    // is there but busy.
    const auto connecting = std::chrono::steady_clock::now();
    while (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EINTR)
            continue;
        // Other errors, such as a missing file or a refused connection, mean that nobody listens.
        if (errno != EAGAIN)
            return HandOver::noInstance;
        if (elapsedMs(connecting) >= kConnectTimeoutMs)
            return HandOver::unresponsive;
        ::usleep(kConnectRetryMicroseconds);
    }

    // The caller's time starts only now, after the connection. With the defaults a call can
    // therefore take about 1000 ms to connect and 3000 ms for the exchange.
    const auto started = std::chrono::steady_clock::now();
    // Sending and receiving share one limit, as each wait gets only what is left since `started`.
    // A signal that interrupts poll leads to another round with the remaining time. A hang-up also
    // counts as ready, and the next send or recv then reports it.
    const auto waitFor = [&](short events) {
        for (;;) {
            const int remaining = timeoutMs - elapsedMs(started);
            if (remaining <= 0)
                return false;
            pollfd descriptor {socket.fd, events, 0};
            const int polled = ::poll(&descriptor, 1, remaining);
            if (polled > 0)
                return true;
            if (polled == 0 || errno != EINTR)
                return false;
        }
    };
    for (std::size_t sent = 0; sent < request.size();) {
        // send may take only part of the request, so `sent` marks where to go on. MSG_NOSIGNAL
        // turns a closed peer into an error instead of a SIGPIPE that would end the process.
        const ssize_t written = ::send(socket.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (written > 0) {
            sent += std::size_t(written);
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
            return HandOver::unresponsive;
        } else if (!waitFor(POLLOUT)) {
            return HandOver::unresponsive;
        }
    }
    std::string answer;
    // The answer may arrive in pieces, so they are gathered until a newline shows up.
    while (answer.find('\n') == std::string::npos) {
        if (!waitFor(POLLIN))
            return HandOver::unresponsive;
        char buffer[kLongestLineBytes + 1];
        const ssize_t received = ::recv(socket.fd, buffer, sizeof buffer, 0);
        if (received == 0)
            return HandOver::unresponsive;  // closed before answering
        if (received < 0) {
            // The socket does not block, so recv can still find nothing after poll; the loop then
            // waits again within the same limit.
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return HandOver::unresponsive;
        }
        answer.append(buffer, std::size_t(received));
        if (answer.size() > kLongestLineBytes)
            return HandOver::unresponsive;
    }
    // The whole text must match: "ok\n" followed by further bytes is not accepted.
    return answer == kTakenAnswer ? HandOver::handedOver : HandOver::unresponsive;
}

}  // namespace

bool isPrivateFolder(const std::string& folder, unsigned uid)
{
    struct stat status {};
    if (folder.empty() || ::stat(folder.c_str(), &status) != 0)
        return false;
    // Any permission bit for group or others fails the test: 0700 passes, 0750 does not.
    return S_ISDIR(status.st_mode) && status.st_uid == uid && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

std::string runtimeFolder(const char* runtimeDir, unsigned uid, std::string_view fallbackParent)
{
    // A null, relative or non-private folder leads to the fallback, which for user 1000 is
    // "/tmp/vantorel-1000". The fallback is not checked here; handOver() and
    // SingleInstance::listen() do that before they use it.
    if (runtimeDir && runtimeDir[0] == '/' && isPrivateFolder(runtimeDir, uid))
        return runtimeDir;
    std::string fallback(fallbackParent);
    fallback += "/vantorel-";
    fallback += std::to_string(uid);
    return fallback;
}

std::string defaultSocketPath()
{
    // getenv returns null for an unset variable, which runtimeFolder() accepts.
    std::string path = runtimeFolder(std::getenv("XDG_RUNTIME_DIR"), unsigned(::getuid()));
    path += '/';
    path += kSocketName;
    return path;
}

bool isValidActionName(std::string_view action)
{
    if (action.empty() || action.size() > kLongestActionName)
        return false;
    // The plain range test does not depend on the locale and keeps spaces and newlines out, so a
    // name cannot break the one-line request.
    return std::all_of(action.begin(), action.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

HandOver handOverReopen(const std::string& socketPath, int timeoutMs)
{
    return handOver(socketPath, kReopenRequest, timeoutMs);
}

HandOver handOverAction(const std::string& socketPath, std::string_view action, int timeoutMs)
{
    if (!isValidActionName(action))
        return HandOver::unresponsive;
    // "capture" becomes "action capture\n"; the newline is what tells the listening side that the
    // request is complete.
    std::string request(kActionRequestPrefix);
    request += action;
    request += '\n';
    return handOver(socketPath, request, timeoutMs);
}

}  // namespace SingleInstanceClient
