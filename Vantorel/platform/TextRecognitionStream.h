#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>

#include <QByteArray>

// Blocking reads and writes of TextRecognitionWire frames on a socket or pipe, shared by the
// program's side (TextRecognitionHelperEngine) and the helper's (TextRecognitionServer).
// Interrupted calls are resumed; a write to a closed socket fails with EPIPE, never raises
// SIGPIPE.
class TextRecognitionStream {
public:
    // The stream failed or ended where it must not; what() says how.
    class Broken : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The next frame's payload; nothing when the stream ends before a frame begins. Throws
    // Broken when it ends inside one or cannot be read, TextRecognitionWire::Malformed when its
    // header announces an impossible length.
    static std::optional<QByteArray> readFrame(int fd);
    // Writes `length` bytes; throws Broken when they cannot all be written.
    static void write(int fd, const void* data, std::size_t length);
};
