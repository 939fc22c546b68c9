/*
 * Lists a compositor's outputs and copies their pixels through libwayland listeners, which run
 * inside one waiting loop, State::dispatchUntil. open() binds the globals in a first round trip
 * and describeOutputs reads new outputs in a second; refresh() goes the same way on a kept
 * connection. The listeners fill OutputEntry objects, from which the public list is rebuilt.
 * captureOutputs makes a Frame for each name: its buffer event finds memory and asks for the copy,
 * and its ready or failed event ends the wait. Listeners hold raw pointers to State, entries and
 * frames, so these must not move while their proxies live.
 */
#include "platform/wayland/WaylandCompositorConnection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include "platform/MemoryTuning.h"
#include "platform/wayland/ScreencopyBufferPool.h"
#include "platform/wayland/ScreencopyFrameFormat.h"
#include <wlr-screencopy-unstable-v1-client-protocol.h>
#include <xdg-output-unstable-v1-client-protocol.h>

namespace {

using Clock = std::chrono::steady_clock;

// What the compositor has told of one output. The output listeners write into it at each event,
// also long after the first description, so a changed mode or scale is already here when
// describeOutputs next builds the list.
struct OutputEntry {
    // The output's global in the registry, by which the compositor says that it has gone.
    uint32_t globalName = 0;
    wl_output* output = nullptr;
    zxdg_output_v1* xdgOutput = nullptr;
    QString name;
    QPoint logicalPosition;
    QSize logicalSize;
    QSize modeSize;
    int scale = 1;
    // Whether its description (mode, scale, name, layout) has been read.
    bool described = false;
};

// The progress of one output's copy, written by the frame listener. Either `ready` or `failed`
// ends the wait for it; a frame with `buffer` set and neither flag has asked for its copy and
// waits for the compositor.
struct Frame {
    bool ready = false;
    bool failed = false;
    bool yInverted = false;
    // The buffer the compositor copies into, kept by `pool`.
    ScreencopyBufferPool::Buffer* buffer = nullptr;
    // Whether `buffer` was made for this copy (none of the pool's fitted).
    bool freshBuffer = false;
    ScreencopyBufferPool* pool = nullptr;
    wl_shm* shm = nullptr;
    zwlr_screencopy_frame_v1* handle = nullptr;
    QString error;

    // Only the protocol object is ended here. The buffer stays with the pool, and a frame that
    // failed before its capture request has no handle.
    ~Frame()
    {
        if (handle)
            zwlr_screencopy_frame_v1_destroy(handle);
    }
};

// ---- listeners ----------------------------------------------------------------------------

void outputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*, int32_t)
{ }

void outputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t)
{
    // An output may announce several modes; the others are passed over so that they don't
    // overwrite the one in use.
    if (flags & WL_OUTPUT_MODE_CURRENT)
        static_cast<OutputEntry*>(data)->modeSize = QSize(width, height);
}

void outputDone(void*, wl_output*)
{ }

void outputScale(void* data, wl_output*, int32_t factor)
{
    static_cast<OutputEntry*>(data)->scale = factor;
}

void outputName(void* data, wl_output*, const char* name)
{
    auto* entry = static_cast<OutputEntry*>(data);
    // The xdg-output name wins: this one only fills a gap, while xdgName overwrites, so the result
    // is the same whichever event comes first.
    if (entry->name.isEmpty())
        entry->name = QString::fromUtf8(name);
}

void outputDescription(void*, wl_output*, const char*)
{ }

// The empty handlers have to be here: libwayland aborts the process when an event arrives whose
// listener entry is null. The table covers the events up to version 4, the highest that
// registryGlobal binds.
const wl_output_listener kOutputListener = {
    outputGeometry, outputMode, outputDone, outputScale, outputName, outputDescription};

void xdgPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y)
{
    static_cast<OutputEntry*>(data)->logicalPosition = QPoint(x, y);
}

void xdgSize(void* data, zxdg_output_v1*, int32_t width, int32_t height)
{
    static_cast<OutputEntry*>(data)->logicalSize = QSize(width, height);
}

void xdgDone(void*, zxdg_output_v1*)
{ }

void xdgName(void* data, zxdg_output_v1*, const char* name)
{
    static_cast<OutputEntry*>(data)->name = QString::fromUtf8(name);
}

void xdgDescription(void*, zxdg_output_v1*, const char*)
{ }

const zxdg_output_v1_listener kXdgOutputListener = {xdgPosition, xdgSize, xdgDone, xdgName, xdgDescription};

// `data` is the flag on roundtrip's stack, so the callback must be destroyed before that function
// returns.
void callbackDone(void* data, wl_callback*, uint32_t)
{
    *static_cast<bool*>(data) = true;
}

const wl_callback_listener kCallbackListener = {callbackDone};

// A file descriptor for `size` bytes of memory with no name in the file system, or -1. The caller
// closes it.
int anonymousFile(size_t size)
{
    const int fd = memfd_create("vantorel-screencopy", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    // A new memfd is empty. Without this length the mapping would still succeed, but the first
    // touch of it would raise SIGBUS.
    if (ftruncate(fd, off_t(size)) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Answers the compositor's offer of a frame layout: finds a pooled buffer of that layout or makes
// one, then asks for the copy. On an early return no copy is asked for, so `failed` has to be set
// or captureOutputs would wait for this frame until its deadline.
void frameBuffer(
    void* data, zwlr_screencopy_frame_v1* handle, uint32_t format, uint32_t width, uint32_t height, uint32_t stride)
{
    auto* frame = static_cast<Frame*>(data);
    // A frame object may be asked to copy only once; a second request would be a protocol error
    // that ends the whole connection.
    if (frame->buffer)
        return;
    if (!ScreencopyFrameFormat::isSupported(format)) {
        frame->error = QStringLiteral("unsupported frame format 0x%1").arg(format, 0, 16);
        frame->failed = true;
        return;
    }
    const ScreencopyBufferPool::Layout layout {int(width), int(height), int(stride), format};
    const auto now = Clock::now();
    frame->buffer = frame->pool->reuse(layout, now);
    if (!frame->buffer) {
        // Rows are counted by stride, which may include padding: 1080 rows of 7680 bytes take
        // 8,294,400 bytes. The widening comes before the multiplication, so the product is not
        // computed in 32 bits.
        const size_t size = size_t(stride) * height;
        const int fd = anonymousFile(size);
        if (fd < 0) {
            frame->error = QStringLiteral("no shared memory: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            frame->failed = true;
            return;
        }
        void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED) {
            close(fd);
            frame->error = QStringLiteral("cannot map shared memory");
            frame->failed = true;
            return;
        }
        wl_shm_pool* pool = wl_shm_create_pool(frame->shm, fd, int32_t(size));
        wl_buffer* buffer = wl_shm_pool_create_buffer(
            pool, 0, int32_t(width), int32_t(height), int32_t(stride), format);
        // The wl_buffer keeps the pool's memory alive on the compositor's side, so the pool object
        // can go as soon as the buffer is created.
        wl_shm_pool_destroy(pool);
        // The descriptor is no longer needed: the mapping holds the memory by itself, and
        // libwayland duplicated the descriptor when it queued the request.
        close(fd);
        // The deleter carries the mapped size because munmap needs it. The memory is unmapped when
        // the last shared_ptr to it goes, which may be later than the end of the wl_buffer.
        frame->buffer = frame->pool->add(
            {layout, std::shared_ptr<void>(memory, [size](void* mapped) { munmap(mapped, size); }), size, buffer, now});
        frame->freshBuffer = true;
    }
    // The manager is bound at version 1, where the single buffer event is the whole offer, so the
    // copy can be asked for right here. The request is only queued; the next flush sends it.
    zwlr_screencopy_frame_v1_copy(handle, static_cast<wl_buffer*>(frame->buffer->handle));
}

void frameFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags)
{
    static_cast<Frame*>(data)->yInverted = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
}

void frameReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t)
{
    static_cast<Frame*>(data)->ready = true;
}

void frameFailed(void* data, zwlr_screencopy_frame_v1*)
{
    auto* frame = static_cast<Frame*>(data);
    frame->failed = true;
    // A more exact reason already given by frameBuffer is kept.
    if (frame->error.isEmpty())
        frame->error = QStringLiteral("the compositor could not copy the output");
}

const zwlr_screencopy_frame_v1_listener kFrameListener = {frameBuffer, frameFlags, frameReady, frameFailed};

}  // namespace

// Owns the connection and every object bound on it. Its address is the registry listener's data,
// so it lives behind a pointer and is never moved.
struct WaylandCompositorConnection::State {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_shm* shm = nullptr;
    zxdg_output_manager_v1* xdgOutputManager = nullptr;
    zwlr_screencopy_manager_v1* screencopy = nullptr;
    // Held by pointer so that growing or erasing the vector leaves the other entries where their
    // listeners expect them.
    std::vector<std::unique_ptr<OutputEntry>> outputs;
    ScreencopyBufferPool buffers {[](void* handle) { wl_buffer_destroy(static_cast<wl_buffer*>(handle)); }};

    ~State()
    {
        // The buffers' handles end while the connection is still there.
        buffers.clear();
        for (const auto& entry : outputs) {
            if (entry->xdgOutput)
                zxdg_output_v1_destroy(entry->xdgOutput);
            if (entry->output)
                wl_output_destroy(entry->output);
        }
        if (screencopy)
            zwlr_screencopy_manager_v1_destroy(screencopy);
        if (xdgOutputManager)
            zxdg_output_manager_v1_destroy(xdgOutputManager);
        if (shm)
            wl_shm_destroy(shm);
        if (registry)
            wl_registry_destroy(registry);
        // Comes last: each destroy call above works on a proxy that belongs to this display.
        if (display)
            wl_display_disconnect(display);
    }

    // Dispatches the compositor's events until `done` says so or the deadline passes.
    bool dispatchUntil(const std::function<bool()>& done, Clock::time_point deadline)
    {
        while (!done()) {
            // prepare_read refuses while events are still queued, so these are dispatched first.
            // Otherwise poll could sleep on the socket although the awaited event has already been
            // read from it.
            while (wl_display_prepare_read(display) != 0) {
                if (wl_display_dispatch_pending(display) < 0)
                    return false;
                if (done())
                    return true;
            }
            // EAGAIN means that the socket is full and some requests remain queued, which is no
            // failure of the connection.
            if (wl_display_flush(display) < 0 && errno != EAGAIN) {
                wl_display_cancel_read(display);
                return false;
            }
            // Whole milliseconds, rounded down: with 0.6 ms left this is 0 and counts as the
            // deadline passed.
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (remaining <= 0) {
                // A successful prepare_read must be paired with a read or a cancel; left open, it
                // would block other readers of this display. Each exit before
                // wl_display_read_events therefore cancels.
                wl_display_cancel_read(display);
                return false;
            }
            pollfd descriptor {wl_display_get_fd(display), POLLIN, 0};
            const int polled = poll(&descriptor, 1, int(remaining));
            if (polled <= 0) {
                wl_display_cancel_read(display);
                // A signal only interrupted the wait. The loop starts again and works out the
                // remaining time afresh, so signals cannot stretch the deadline.
                if (polled < 0 && errno == EINTR)
                    continue;
                return false;
            }
            if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
                return false;
        }
        return true;
    }

    // Waits until the compositor has handled every request made so far. It answers a sync in
    // order, so the events those requests caused at once have been dispatched when `synced` turns
    // true.
    bool roundtrip(Clock::time_point deadline)
    {
        bool synced = false;
        wl_callback* callback = wl_display_sync(display);
        wl_callback_add_listener(callback, &kCallbackListener, &synced);
        const bool answered = dispatchUntil([&] { return synced; }, deadline);
        // Also needed after a timeout: a late answer would otherwise write to `synced` after this
        // frame of the stack is gone.
        wl_callback_destroy(callback);
        return answered;
    }
};

namespace {

// Binds the globals this class uses and ignores the rest. Versions are capped at what the
// listeners handle, and at what the compositor offers, since binding a higher version than offered
// is a protocol error.
void registryGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto* state = static_cast<WaylandCompositorConnection::State*>(data);
    if (std::strcmp(interface, wl_output_interface.name) == 0) {
        auto entry = std::make_unique<OutputEntry>();
        entry->globalName = name;
        entry->output = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min<uint32_t>(version, 4)));
        wl_output_add_listener(entry->output, &kOutputListener, entry.get());
        state->outputs.push_back(std::move(entry));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        state->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
        state->xdgOutputManager = static_cast<zxdg_output_manager_v1*>(
            wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min<uint32_t>(version, 3)));
    } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0) {
        state->screencopy = static_cast<zwlr_screencopy_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 1));
    }
}

// An output unplugged while the connection is kept between captures.
void registryGlobalRemove(void* data, wl_registry*, uint32_t name)
{
    auto& outputs = static_cast<WaylandCompositorConnection::State*>(data)->outputs;
    const auto gone = std::find_if(
        outputs.begin(), outputs.end(), [name](const auto& entry) { return entry->globalName == name; });
    if (gone == outputs.end())
        return;
    if ((*gone)->xdgOutput)
        zxdg_output_v1_destroy((*gone)->xdgOutput);
    // Release tells the compositor to drop its side of the output, which matters on a connection
    // that lives on; destroy only frees the client's proxy and serves for versions without that
    // request.
    if (wl_output_get_version((*gone)->output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release((*gone)->output);
    else
        wl_output_destroy((*gone)->output);
    outputs.erase(gone);
}

const wl_registry_listener kRegistryListener = {registryGlobal, registryGlobalRemove};

}  // namespace

WaylandCompositorConnection::WaylandCompositorConnection()
    : m_state(std::make_unique<State>())
{ }

// Defined here because the unique_ptr needs the complete State to delete it, and the header only
// declares it.
WaylandCompositorConnection::~WaylandCompositorConnection() = default;

std::unique_ptr<WaylandCompositorConnection> WaylandCompositorConnection::open(int timeoutMs, QString* error)
{
    // One deadline for both round trips: of 1000 ms, a first answer after 700 ms leaves 300 ms for
    // the outputs' descriptions.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_ptr<WaylandCompositorConnection> connection(new WaylandCompositorConnection);
    State& state = *connection->m_state;
    // The socket by name: WAYLAND_SOCKET, if set, belongs to whoever started the process.
    QByteArray socket = qgetenv("WAYLAND_DISPLAY");
    if (socket.isEmpty())
        socket = "wayland-0";
    state.display = wl_display_connect(socket.constData());
    if (!state.display) {
        *error = QStringLiteral("cannot connect to the Wayland compositor (%1)").arg(QString::fromUtf8(socket));
        return nullptr;
    }
    state.registry = wl_display_get_registry(state.display);
    wl_registry_add_listener(state.registry, &kRegistryListener, &state);
    if (!state.roundtrip(deadline)) {
        *error = QStringLiteral("the Wayland compositor did not answer");
        // Returning drops `connection`, and State's destructor closes whatever was opened up to
        // here.
        return nullptr;
    }
    if (!connection->describeOutputs(deadline)) {
        *error = QStringLiteral("the Wayland compositor did not describe its outputs");
        return nullptr;
    }
    return connection;
}

bool WaylandCompositorConnection::refresh(int timeoutMs, QString* error)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // What changed since the last use (outputs plugged, unplugged, given another mode or
    // scale) is in the events this round trip reads.
    if (!m_state->roundtrip(deadline) || !describeOutputs(deadline)) {
        *error = QStringLiteral("the Wayland compositor did not answer");
        return false;
    }
    return true;
}

bool WaylandCompositorConnection::describeOutputs(std::chrono::steady_clock::time_point deadline)
{
    State& state = *m_state;
    // An output bound in the last round trip sends its description in answer to the next.
    std::vector<OutputEntry*> undescribed;
    for (const auto& entry : state.outputs) {
        if (entry->described)
            continue;
        undescribed.push_back(entry.get());
        // The check for an existing object keeps a retry after a timeout from asking for a second
        // one.
        if (state.xdgOutputManager && !entry->xdgOutput) {
            entry->xdgOutput = zxdg_output_manager_v1_get_xdg_output(state.xdgOutputManager, entry->output);
            zxdg_output_v1_add_listener(entry->xdgOutput, &kXdgOutputListener, entry.get());
        }
    }
    if (!undescribed.empty()) {
        if (!state.roundtrip(deadline))
            return false;
        // (An output unplugged during the round trip is gone from the list with its entry.)
        for (const auto& entry : state.outputs) {
            // Compares addresses only. A pointer in `undescribed` may belong to an entry erased
            // meanwhile and must not be dereferenced.
            if (std::find(undescribed.begin(), undescribed.end(), entry.get()) != undescribed.end())
                entry->described = true;
        }
    }
    m_outputs.clear();
    for (const auto& entry : state.outputs) {
        Output output;
        output.name = entry->name;
        output.pixelSize = entry->modeSize;
        // At least 1, because the fallback below divides by it.
        output.scale = std::max(1, entry->scale);
        // Without xdg-output the size stays at QSize's invalid default, and the mode is divided by
        // the scale instead: 3840 × 2160 at scale 2 gives 1920 × 1080.
        const QSize logicalSize = entry->logicalSize.isValid()
            ? entry->logicalSize
            : QSize(entry->modeSize.width() / output.scale, entry->modeSize.height() / output.scale);
        output.logicalRect = QRect(entry->logicalPosition, logicalSize);
        m_outputs.push_back(output);
    }
    return true;
}

bool WaylandCompositorConnection::dropIdleBuffers(std::chrono::milliseconds unusedFor)
{
    const bool left = m_state->buffers.dropIdle(Clock::now() - unusedFor);
    // The destroy requests are merely queued. Nothing may use the connection for a long while
    // after this, so they are sent now.
    wl_display_flush(m_state->display);
    return left;
}

bool WaylandCompositorConnection::offersScreencopy() const
{
    // Both are needed: wl_shm makes the buffers that screencopy copies into.
    return m_state->screencopy && m_state->shm;
}

std::vector<WaylandCompositorConnection::Copy> WaylandCompositorConnection::captureOutputs(
    const QStringList& names, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Copies, frames and names share one index, so a name that matches no output still gets a
    // frame, marked as failed.
    std::vector<Copy> copies(size_t(names.size()));
    if (!offersScreencopy()) {
        for (Copy& copy : copies)
            copy.error = QStringLiteral("the compositor offers no wlr-screencopy");
        return copies;
    }
    // Every output is asked for at once: the compositor copies each as that output draws its
    // next frame, so the outputs' waits overlap instead of adding up.
    std::vector<std::unique_ptr<Frame>> frames;
    for (qsizetype i = 0; i < names.size(); ++i) {
        auto& frame = frames.emplace_back(std::make_unique<Frame>());
        const auto entry = std::find_if(m_state->outputs.begin(), m_state->outputs.end(),
            [&](const auto& candidate) { return candidate->name == names[i]; });
        if (entry == m_state->outputs.end()) {
            frame->failed = true;
            frame->error = QStringLiteral("no output called %1").arg(names[i]);
            continue;
        }
        frame->shm = m_state->shm;
        frame->pool = &m_state->buffers;
        // The 0 leaves the pointer out of the picture.
        frame->handle = zwlr_screencopy_manager_v1_capture_output(m_state->screencopy, 0, (*entry)->output);
        zwlr_screencopy_frame_v1_add_listener(frame->handle, &kFrameListener, frame.get());
    }
    const auto copied = [&] {
        return std::all_of(frames.begin(), frames.end(), [](const auto& frame) { return frame->ready || frame->failed; });
    };
    // A frame counts as asked for once it has a buffer, or has ended without one. With no names
    // both tests hold at once and nothing is waited for.
    const auto asked = [&] {
        return std::all_of(frames.begin(), frames.end(),
            [](const auto& frame) { return frame->buffer || frame->ready || frame->failed; });
    };
    bool finished = m_state->dispatchUntil([&] { return copied() || asked(); }, deadline);
    // Once every copy is asked for, the pages of the buffers made for this capture are faulted in
    // here while the compositor copies into them. Left to the copy, a new buffer's memory was
    // handed over page by page, to the compositor as it wrote the frame and again to this process
    // as it read it, which after a rest made the copy several times longer.
    if (finished && !copied()) {
        // Sends the copy requests that frameBuffer queued during the dispatch. Without it they
        // would wait until the pages are done, and the two kinds of work would not overlap.
        wl_display_flush(m_state->display);
        for (const auto& frame : frames) {
            if (frame->freshBuffer && frame->buffer && !frame->failed)
                MemoryTuning::faultInPages(frame->buffer->memory.get(), frame->buffer->size, MemoryTuning::FirstTouch::read);
        }
        // Waits with the same deadline, so the time spent on the pages counts against the caller's
        // limit.
        finished = m_state->dispatchUntil(copied, deadline);
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        Frame& frame = *frames[i];
        if (frame.failed) {
            copies[i].error = frame.error;
        } else if (!frame.ready) {
            copies[i].error = finished ? QStringLiteral("the connection to the compositor failed")
                                       : QStringLiteral("the compositor did not copy the output in time");
        } else {
            // `ready` implies a buffer, since only frameBuffer asks for the copy that the
            // compositor reports as ready.
            copies[i].image = ScreencopyBufferPool::image(*frame.buffer, frame.yInverted);
            if (copies[i].image.isNull())
                copies[i].error = QStringLiteral("the frame's layout cannot be read");
        }
    }
    return copies;
}
