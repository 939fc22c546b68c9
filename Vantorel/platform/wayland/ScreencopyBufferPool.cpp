/*
 * Keeps capture buffers for reuse and tells from the reference count of their memory whether an
 * image still uses them. image() adds a reference that lives as long as the image; reuse() and
 * dropIdle() pass over a buffer until that reference is gone, while clear() ends the handles of
 * all buffers.
 */
#include "platform/wayland/ScreencopyBufferPool.h"

#include <algorithm>

#include "platform/wayland/ScreencopyFrameFormat.h"

namespace {

// Only the pool holds the memory: no image made on it is left.
bool isIdle(const ScreencopyBufferPool::Buffer& buffer)
{
    return buffer.memory.use_count() == 1;
}

}  // namespace

ScreencopyBufferPool::ScreencopyBufferPool(std::function<void(void* handle)> destroy)
    : m_destroy(std::move(destroy))
{ }

ScreencopyBufferPool::~ScreencopyBufferPool()
{
    clear();
}

ScreencopyBufferPool::Buffer* ScreencopyBufferPool::reuse(const Layout& layout, Clock::time_point now)
{
    for (const auto& buffer : m_buffers) {
        if (buffer->layout == layout && isIdle(*buffer)) {
            buffer->lastUsed = now;
            return buffer.get();
        }
    }
    return nullptr;
}

ScreencopyBufferPool::Buffer* ScreencopyBufferPool::add(Buffer buffer)
{
    // Each buffer has its own allocation, so the returned pointer stays valid as the vector grows,
    // until dropIdle() or clear() removes the buffer.
    return m_buffers.emplace_back(std::make_unique<Buffer>(std::move(buffer))).get();
}

bool ScreencopyBufferPool::dropIdle(Clock::time_point before)
{
    std::erase_if(m_buffers, [&](const std::unique_ptr<Buffer>& buffer) {
        // A buffer last used exactly at `before` stays.
        if (!isIdle(*buffer) || buffer->lastUsed >= before)
            return false;
        if (m_destroy && buffer->handle)
            m_destroy(buffer->handle);
        return true;
    });
    return !m_buffers.empty();
}

void ScreencopyBufferPool::clear()
{
    for (const auto& buffer : m_buffers) {
        if (m_destroy && buffer->handle)
            m_destroy(buffer->handle);
    }
    m_buffers.clear();
}

QImage ScreencopyBufferPool::image(const Buffer& buffer, bool yInverted)
{
    // The copy on the heap is the image's reference. adopt() runs the release on refusal too, so
    // it is freed either way.
    auto* held = new std::shared_ptr<void>(buffer.memory);
    return ScreencopyFrameFormat::adopt(
        static_cast<uchar*>(buffer.memory.get()), qsizetype(buffer.size), buffer.layout.width, buffer.layout.height,
        buffer.layout.stride, buffer.layout.format, yInverted,
        [](void* info) { delete static_cast<std::shared_ptr<void>*>(info); }, held);
}
