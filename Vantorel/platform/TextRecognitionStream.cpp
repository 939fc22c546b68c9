#include "platform/TextRecognitionStream.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/TextRecognitionWire.h"

namespace {

// One read or write moves at most this much, so that a large image goes in bounded steps.
constexpr std::size_t kMaxStepBytes = std::size_t(1) << 30;

std::string failure(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// Reads `length` bytes; false when the stream ended before the first of them.
bool readExactly(int fd, char* data, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t read = ::read(fd, data + done, std::min(length - done, kMaxStepBytes));
        if (read < 0) {
            if (errno == EINTR)
                continue;
            throw TextRecognitionStream::Broken(failure("reading failed", errno));
        }
        if (read == 0) {
            if (done == 0)
                return false;
            throw TextRecognitionStream::Broken("the other side closed the stream inside a message");
        }
        done += std::size_t(read);
    }
    return true;
}

}  // namespace

std::optional<QByteArray> TextRecognitionStream::readFrame(int fd)
{
    char header[TextRecognitionWire::kFrameHeaderBytes];
    if (!readExactly(fd, header, sizeof header))
        return std::nullopt;
    const std::uint64_t length = TextRecognitionWire::payloadLength(header);
    QByteArray payload;
    payload.resize(qsizetype(length));
    if (payload.size() != qsizetype(length))
        throw Broken("no memory for a message of " + std::to_string(length) + " bytes");
    if (!readExactly(fd, payload.data(), std::size_t(length)))
        throw Broken("the other side closed the stream inside a message");
    return payload;
}

void TextRecognitionStream::write(int fd, const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const char*>(data);
    bool socket = true;
    std::size_t done = 0;
    while (done < length) {
        const std::size_t step = std::min(length - done, kMaxStepBytes);
        // MSG_NOSIGNAL: a helper that died must not take the program with it.
        const ssize_t written = socket ? ::send(fd, bytes + done, step, MSG_NOSIGNAL) : ::write(fd, bytes + done, step);
        if (written < 0) {
            if (errno == EINTR)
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
