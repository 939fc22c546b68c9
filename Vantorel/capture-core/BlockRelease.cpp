#include "capture-core/BlockRelease.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace CaptureCore::BlockRelease {

std::vector<Range> pageSlices(std::uintptr_t start, std::size_t bytes, std::size_t pageBytes, std::size_t sliceBytes)
{
    std::vector<Range> slices;
    if (bytes == 0 || start > UINTPTR_MAX - bytes)
        return slices;
    const std::uintptr_t first = (start + pageBytes - 1) / pageBytes * pageBytes;
    const std::uintptr_t end = (start + bytes) / pageBytes * pageBytes;
    for (std::uintptr_t at = first; at < end; at += sliceBytes)
        slices.push_back(Range {at, std::size_t(std::min<std::uintptr_t>(end - at, sliceBytes))});
    return slices;
}

void discardPagesInSlices(void* data, std::size_t bytes)
{
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    for (const Range& slice : pageSlices(std::uintptr_t(data), bytes, page, kSliceBytes)) {
        // A slice that cannot be discarded (never expected for private memory) is simply
        // freed with the rest of the block.
        madvise(reinterpret_cast<void*>(slice.start), slice.bytes, MADV_DONTNEED);
    }
}

void freeBlock(void* block, std::size_t bytes)
{
    // The allocator's own bookkeeping sits before the block and at most in the first bytes of
    // a freed one; the whole pages inside it are the caller's alone.
    if (block && bytes >= kSlicedReleaseMinBytes)
        discardPagesInSlices(block, bytes);
    std::free(block);
}

}  // namespace CaptureCore::BlockRelease
