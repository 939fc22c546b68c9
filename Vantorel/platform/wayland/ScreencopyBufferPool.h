#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QImage>

// The shared-memory buffers the compositor copies outputs into, kept from one capture to the
// next: a new buffer is memory the kernel hands over page by page, to the compositor as it
// writes the frame and to this process as it reads it, which took longer than the copy itself.
// A buffer is used again only for a frame of the same layout and only once no image made on
// it is left (the images are the buffers' memory: no second frame is made); buffers nobody
// used for a while are dropped (dropIdle), so they are kept only around a run of captures.
// Knows nothing of Wayland: the compositor's handle of a buffer is an opaque pointer that
// `destroy` ends.
class ScreencopyBufferPool {
public:
    using Clock = std::chrono::steady_clock;

    struct Layout {
        int width = 0;
        int height = 0;
        int stride = 0;
        std::uint32_t format = 0;
        friend bool operator==(const Layout&, const Layout&) = default;
    };
    struct Buffer {
        Layout layout;
        // The memory, shared by the pool and every image made on it; freed by its deleter when
        // the last of them lets go.
        std::shared_ptr<void> memory;
        std::size_t size = 0;
        // The compositor's handle (a wl_buffer).
        void* handle = nullptr;
        Clock::time_point lastUsed;
    };

    explicit ScreencopyBufferPool(std::function<void(void* handle)> destroy);
    // Ends every handle; the memory of images still alive stays until they go.
    ~ScreencopyBufferPool();
    ScreencopyBufferPool(const ScreencopyBufferPool&) = delete;
    ScreencopyBufferPool& operator=(const ScreencopyBufferPool&) = delete;

    // A buffer of `layout` that no image uses, marked used at `now`; null when there is none.
    Buffer* reuse(const Layout& layout, Clock::time_point now);
    // Keeps `buffer` (used at its lastUsed) and returns it.
    Buffer* add(Buffer buffer);
    // Ends the buffers that no image uses and that were last used before `before`; true when
    // buffers are left.
    bool dropIdle(Clock::time_point before);
    // Ends every buffer (memory of images still alive stays until they go).
    void clear();
    std::size_t count() const { return m_buffers.size(); }

    // The frame the compositor wrote into `buffer` as an opaque image on the buffer's memory
    // (ScreencopyFrameFormat::adopt), which holds the memory while it lives.
    static QImage image(const Buffer& buffer, bool yInverted);

private:
    std::function<void(void*)> m_destroy;
    std::vector<std::unique_ptr<Buffer>> m_buffers;
};
