#include "platform/MemoryTuning.h"

#include <malloc.h>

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

}  // namespace MemoryTuning
