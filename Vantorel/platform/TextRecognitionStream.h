#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>

#include <QByteArray>

// Reads and writes of TextRecognitionWire frames on a socket or pipe, shared by the program's
// side (TextRecognitionHelperEngine) and the helper's (TextRecognitionServer). Interrupted calls
// are resumed; a write to a closed socket fails with EPIPE, never raises SIGPIPE.
//
// Without a Patience they block as long as it takes. With one, every wait is bounded: by a
// deadline for the whole read or write, by the longest silence inside a frame once it has
// begun, by a descriptor that ends the wait as soon as it becomes readable, and by whatever a
// check called every kCheckInterval of the wait decides.
class TextRecognitionStream {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kCheckInterval {200};

    // How long a read or write may wait.
    struct Patience {
        // When the whole read or write must be done; none: no bound.
        std::optional<Clock::time_point> deadline;
        // Once a frame's first byte has arrived, the longest wait for each next bytes; none: no
        // bound. The wait for a frame to begin is bounded by the deadline alone.
        std::optional<std::chrono::milliseconds> silence;
        // Ends every wait at once when it becomes readable (-1: none).
        int wakeFd = -1;
        // Called at least every kCheckInterval while a wait lasts; throws (Abandoned, with the
        // reason `stalled`) to end it.
        std::function<void()> check;
    };

    // The stream failed or ended where it must not; what() says how.
    class Broken : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // A read or write given up before it was done: the stream is lost from there on, but the
    // other side may still be listening (an answer saying why can be written).
    class Abandoned : public std::runtime_error {
    public:
        enum class Reason {
            // The deadline passed.
            deadline,
            // A frame stopped short: nothing more of it came within the silence allowed.
            silence,
            // The wake descriptor became readable.
            woken,
            // The check ended it: the other side makes no progress.
            stalled,
            // The frame is larger than the memory that can be had for it.
            noMemory,
        };
        Abandoned(Reason reason, const std::string& what)
            : std::runtime_error(what)
            , reason(reason)
        { }
        const Reason reason;
    };

    // The next frame's payload; nothing when the stream ends before a frame begins. Throws
    // Broken when it ends inside one or cannot be read, TextRecognitionWire::Malformed when its
    // header announces an impossible length, Abandoned when a bound of `patience` passes or the
    // payload cannot be given memory.
    static std::optional<QByteArray> readFrame(int fd, const Patience& patience);
    static std::optional<QByteArray> readFrame(int fd);
    // Writes `length` bytes; throws Broken when they cannot all be written, Abandoned when a
    // bound of `patience` passes first.
    static void write(int fd, const void* data, std::size_t length, const Patience& patience);
    static void write(int fd, const void* data, std::size_t length);
};
