#include "platform/MemoryTuning.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include <QThreadPool>

namespace {

// glibc's default starting threshold, fixed instead of growing with each freed large block
// (with the dynamic threshold a freed 33 MB frame raises it to 32 MB and later frames stay in
// the arenas). Measured: 20 captures stayed at 61 MB instead of growing to 191 MB.
constexpr int kMmapThresholdBytes = 128 * 1024;
// Qt's global pool keeps idle threads for 30 s; 2 s covers a burst of captures.
constexpr int kIdleWorkerExpiryMs = 2000;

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
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto start = (std::uintptr_t(data) + page - 1) / page * page;
    const auto end = (std::uintptr_t(data) + bytes) / page * page;
    if (end <= start)
        return;
    // MADV_REMOVE punches a hole in the shared memory's file: its pages go for every process
    // mapping it. It refuses private memory (EINVAL), which then stays as it is: nothing to do.
    madvise(reinterpret_cast<void*>(start), end - start, MADV_REMOVE);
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

void runOnWorker(std::function<void()> work)
{
    QThreadPool::globalInstance()->start(std::move(work));
}

}  // namespace MemoryTuning
