#include "platform/MemoryTuning.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include "capture-core/BlockRelease.h"
#include "platform/EventLoopDrain.h"

namespace {

// glibc's default starting threshold, fixed instead of growing with each freed large block
// (with the dynamic threshold a freed 33 MB frame raises it to 32 MB and later frames stay in
// the arenas). Measured: 20 captures stayed at 61 MB instead of growing to 191 MB.
constexpr int kMmapThresholdBytes = 128 * 1024;
// Qt's global pool keeps idle threads for 30 s; 2 s covers a burst of captures.
constexpr int kIdleWorkerExpiryMs = 2000;

// One release at a time. Two pictures of 400 MB freed at once kept both of the two cores a
// busy machine gave the program in the kernel for 70 to 100 ms, and the interface thread
// waited for a core that long.
constexpr int kReleaseThreads = 1;

// Shared pages are freed as many at a time as a large private picture's.
constexpr std::size_t kDiscardSliceBytes = CaptureCore::BlockRelease::kSliceBytes;

QThreadPool& releasePool()
{
    // Never destroyed: releases may still be handed over while statics are torn down. What is
    // still queued at exit is waited for with the other pools' work.
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(kReleaseThreads);
        made->setExpiryTimeout(kIdleWorkerExpiryMs);
        drainAtExit(made);
        return made;
    }();
    return *pool;
}

}  // namespace

namespace MemoryTuning {

void keepLargeBuffersReturnable()
{
    mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
    QThreadPool::globalInstance()->setExpiryTimeout(kIdleWorkerExpiryMs);
}

void releaseFreeMemory()
{
    malloc_trim(0);
}

void discardSharedPages(void* data, std::size_t bytes)
{
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    // MADV_REMOVE punches a hole in the shared memory's file: its pages go for every process
    // mapping it. It refuses private memory (EINVAL), which then stays as it is: nothing to do.
    // A slice at a time: one call over a 400 MB overlay buffer ran for 100 to 250 ms on two
    // cores, and meanwhile a reply handed from one thread to another (as Qt's X event thread
    // hands the interface thread the replies it waits for while a pin's window is made) came
    // 50 to 150 ms late; with 8 MB slices, 7 ms at worst.
    for (const CaptureCore::BlockRelease::Range& slice :
        CaptureCore::BlockRelease::pageSlices(std::uintptr_t(data), bytes, page, kDiscardSliceBytes)) {
        if (madvise(reinterpret_cast<void*>(slice.start), slice.bytes, MADV_REMOVE) != 0)
            return;
    }
}

void populatePages(void* data, std::size_t bytes)
{
    // Every page holding a byte of the range is mapped: the range widened to whole pages is too.
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto start = std::uintptr_t(data) / page * page;
    const auto end = (std::uintptr_t(data) + bytes + page - 1) / page * page;
    if (bytes == 0 || end <= start)
        return;
    madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

void faultInPages(void* data, std::size_t bytes, FirstTouch touch)
{
    populatePages(data, bytes);
    auto* const bytesAt = static_cast<unsigned char*>(data);
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    for (std::size_t offset = 0; offset < bytes; offset += page) {
        volatile unsigned char* const byte = bytesAt + offset;
        if (touch == FirstTouch::writeZero)
            *byte = 0;
        else
            static_cast<void>(*byte);
    }
}

void runOnWorker(std::function<void()> work)
{
    releasePool().start(std::move(work));
}

void waitForReleases()
{
    releasePool().waitForDone();
}

void runOnWorkerSoon(std::function<void()> work)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        runOnWorker(std::move(work));
        return;
    }
    // Posted, not run: the event loop takes it up once the current event has been handled.
    QMetaObject::invokeMethod(
        application, [work = std::move(work)]() mutable { runOnWorker(std::move(work)); }, Qt::QueuedConnection);
}

void runOnWorkerAfter(const QList<QObject*>& objects, std::function<void()> work)
{
    QList<QObject*> alive;
    for (QObject* object : objects) {
        if (object && !alive.contains(object))
            alive.append(object);
    }
    if (alive.isEmpty()) {
        runOnWorkerSoon(std::move(work));
        return;
    }
    // Shared by one connection per object; the last object destroyed hands the work over.
    // A widget announces its destruction before its window and buffer go: hence "soon".
    struct Pending {
        qsizetype remaining = 0;
        std::function<void()> work;
    };
    auto pending = std::make_shared<Pending>(Pending {alive.size(), std::move(work)});
    for (QObject* object : std::as_const(alive)) {
        QObject::connect(object, &QObject::destroyed, [pending] {
            if (--pending->remaining == 0)
                runOnWorkerSoon(std::exchange(pending->work, {}));
        });
    }
}

}  // namespace MemoryTuning
