#include "platform/TextRecognitionStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/TextRecognitionWire.h"

namespace {

using Stream = TextRecognitionStream;
using Reason = Stream::Abandoned::Reason;

// One read or write moves at most this much, so that a large image goes in bounded steps.
constexpr std::size_t kMaxStepBytes = std::size_t(1) << 30;

std::string failure(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

bool bounded(const Stream::Patience& patience)
{
    return patience.deadline || patience.silence || patience.wakeFd >= 0 || patience.check;
}

// Waits until `fd` is ready for `events` (POLLIN or POLLOUT) within the bounds of `patience`
// (the silence counted only when `inFrame`); throws Abandoned when a bound passes first.
void awaitReady(int fd, short events, const Stream::Patience& patience, bool inFrame)
{
    if (!bounded(patience))
        return;
    const auto silenceEnds = inFrame && patience.silence
        ? std::optional<Stream::Clock::time_point>(Stream::Clock::now() + *patience.silence)
        : std::nullopt;
    for (;;) {
        std::optional<Stream::Clock::time_point> until = patience.deadline;
        if (silenceEnds && (!until || *silenceEnds < *until))
            until = silenceEnds;
        int timeout = patience.check ? int(Stream::kCheckInterval.count()) : 60'000;
        if (until) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Stream::Clock::now());
            timeout = int(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, timeout));
        }
        pollfd watched[2] = {{fd, events, 0}, {patience.wakeFd, POLLIN, 0}};
        const int ready = ::poll(watched, patience.wakeFd >= 0 ? 2 : 1, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw Stream::Broken(failure("waiting failed", errno));
        }
        if (patience.wakeFd >= 0 && watched[1].revents != 0)
            throw Stream::Abandoned(Reason::woken, "the wait was ended");
        // Ready, or closed or failed: the read or write itself says which.
        if (watched[0].revents != 0)
            return;
        if (patience.check)
            patience.check();
        const auto now = Stream::Clock::now();
        if (patience.deadline && now >= *patience.deadline)
            throw Stream::Abandoned(Reason::deadline, "the deadline passed");
        if (silenceEnds && now >= *silenceEnds)
            throw Stream::Abandoned(Reason::silence,
                "nothing more of a message came for " + std::to_string(patience.silence->count()) + " ms");
    }
}

// Reads `length` bytes; false when the stream ended before the first of them. `begun`: a
// frame's bytes have arrived before these.
bool readExactly(int fd, char* data, std::size_t length, const Stream::Patience& patience, bool begun)
{
    std::size_t done = 0;
    while (done < length) {
        awaitReady(fd, POLLIN, patience, begun || done > 0);
        const ssize_t read = ::read(fd, data + done, std::min(length - done, kMaxStepBytes));
        if (read < 0) {
            // EAGAIN: a receive time-out of the socket's own when not bounded here.
            if (errno == EINTR || (errno == EAGAIN && bounded(patience)))
                continue;
            throw Stream::Broken(failure("reading failed", errno));
        }
        if (read == 0) {
            if (done == 0 && !begun)
                return false;
            throw Stream::Broken("the other side closed the stream inside a message");
        }
        done += std::size_t(read);
    }
    return true;
}

}  // namespace

std::optional<QByteArray> TextRecognitionStream::readFrame(int fd, const Patience& patience)
{
    char header[TextRecognitionWire::kFrameHeaderBytes];
    if (!readExactly(fd, header, sizeof header, patience, false))
        return std::nullopt;
    const std::uint64_t length = TextRecognitionWire::payloadLength(header);
    QByteArray payload;
    try {
        payload.resize(qsizetype(length));
    } catch (const std::bad_alloc&) {
        // Past the address space or the memory left: an answer can still say so.
    }
    if (payload.size() != qsizetype(length))
        throw Abandoned(Reason::noMemory, "no memory for a message of " + std::to_string(length) + " bytes");
    readExactly(fd, payload.data(), std::size_t(length), patience, true);
    return payload;
}

void TextRecognitionStream::write(int fd, const void* data, std::size_t length, const Patience& patience)
{
    const auto* bytes = static_cast<const char*>(data);
    bool socket = true;
    std::size_t done = 0;
    while (done < length) {
        awaitReady(fd, POLLOUT, patience, false);
        const std::size_t step = std::min(length - done, kMaxStepBytes);
        // MSG_NOSIGNAL: a helper that died must not take the program with it. MSG_DONTWAIT when
        // bounded: a full buffer sends what fits and waits above, where the bounds apply.
        const int flags = MSG_NOSIGNAL | (bounded(patience) ? MSG_DONTWAIT : 0);
        const ssize_t written = socket ? ::send(fd, bytes + done, step, flags) : ::write(fd, bytes + done, step);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            if (errno == ENOTSOCK && socket) {
                socket = false;
                continue;
            }
            throw Broken(failure("writing failed", errno));
        }
        done += std::size_t(written);
    }
}

std::optional<QByteArray> TextRecognitionStream::readFrame(int fd)
{
    return readFrame(fd, Patience());
}

void TextRecognitionStream::write(int fd, const void* data, std::size_t length)
{
    write(fd, data, length, Patience());
}
