#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include <QList>

class QObject;

// How this process's memory allocator treats the large pixel buffers of captures.
namespace MemoryTuning {

// Call once at start-up, before any worker thread exists. Buffers of 128 KiB and more are
// mapped on their own and return to the system when freed: screen frames and their encodings
// are allocated and freed on worker threads, and glibc's per-thread arenas otherwise keep each
// freed frame (one 4K frame, 33 MB, per capture) for good. Idle pooled worker threads end
// after a short while, so they hold no arena long after their work.
void keepLargeBuffersReturnable();

// Gives the heap's free memory back to the system; call when a capture session has ended.
void releaseFreeMemory();

// Frees the pages of the shared memory under [data, data + bytes) without unmapping it (a
// window's backing store, which the X server maps too), so that whoever unmaps it later has
// little left to do; reading it afterwards gives zeros. Memory that is not a shared mapping is
// left as it is. The pages go a slice at a time, as a large picture's do (BlockRelease). The
// range must stay mapped, and unused, until this returns.
void discardSharedPages(void* data, std::size_t bytes);

// Faults in the pages under [data, data + bytes) for writing, leaving their contents as they
// are, so that the first writes there do not stop for each page; memory that cannot be faulted
// in so (a kernel older than 5.14) is left to fault in when written. Safe on any thread.
void populatePages(void* data, std::size_t bytes);

// How faultInPages touches each page from this process once the kernel has populated it.
enum class FirstTouch {
    // Reads a byte: for memory another process is writing now.
    read,
    // Writes a zero byte: for memory nobody reads before it is written whole.
    writeZero,
};

// populatePages, then one access a page from this process: in some virtual machines (shadow
// paging) the kernel's population leaves every page to fault again at its first access from
// user space, which then fell to whoever used the memory first (the first paint, the read of a
// screen copy). Safe on any thread.
void faultInPages(void* data, std::size_t bytes, FirstTouch touch);

// Runs `work` on the worker that releases memory: one task at a time, in the order given.
void runOnWorker(std::function<void()> work);

// Returns once everything handed to that worker so far has run.
void waitForReleases();

// Destroys `held` on a pooled worker thread. Unmapping a picture of tens or hundreds of
// megabytes goes page by page and costs the thread that frees it tens to hundreds of
// milliseconds (more on a busy machine), which the interface thread must not spend at the end
// of a capture. Pass the last references (moved in): a reference kept elsewhere frees the
// memory where it is dropped instead.
template <typename T>
void releaseOnWorker(T held)
{
    auto box = std::make_shared<T>(std::move(held));
    runOnWorker([box = std::move(box)]() mutable { box.reset(); });
}

// Freeing a picture of hundreds of megabytes holds the process's memory-map lock while its
// pages go (50 to 150 ms on a busy machine), and whatever mapping the interface thread makes or
// removes meanwhile waits for all of it: a window's buffer as the window is destroyed, any
// allocation of 128 KiB or more. The two below start such a release only once the interface
// thread is through with the windows being destroyed now.

// Runs `work` on a pooled worker once the event now being handled on the calling thread is
// done (at once when there is no application); for a release begun in a destructor, the rest
// of the destruction (the window's own buffer, unmapped on this thread) then comes first.
void runOnWorkerSoon(std::function<void()> work);

template <typename T>
void releaseOnWorkerSoon(T held)
{
    auto box = std::make_shared<T>(std::move(held));
    runOnWorkerSoon([box = std::move(box)]() mutable { box.reset(); });
}

// Like runOnWorkerSoon, once every one of `objects` (objects of the calling thread) has been
// destroyed; null entries count as destroyed.
void runOnWorkerAfter(const QList<QObject*>& objects, std::function<void()> work);

template <typename T>
void releaseOnWorkerAfter(const QList<QObject*>& objects, T held)
{
    auto box = std::make_shared<T>(std::move(held));
    runOnWorkerAfter(objects, [box = std::move(box)]() mutable { box.reset(); });
}

}  // namespace MemoryTuning
