#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace CaptureCore {

// How the pixel buffers of large pictures go back to the system. Freeing a block of hundreds
// of megabytes unmaps it in one call, which holds the process's memory-map lock while every
// page is released (40 to 70 ms for 400 MB on a virtual machine, more under load); any other
// thread's mapping or unmapping (a window's buffer, an allocation of 128 KiB or more) waits
// for all of it. Giving the pages back a slice at a time first holds the lock only for
// reading and only for one slice, so a thread waiting to map or unmap gets in between two
// slices, and the final free has almost nothing left to do.
namespace BlockRelease {

// Blocks smaller than this are freed in one go: their unmapping takes a few milliseconds.
inline constexpr std::size_t kSlicedReleaseMinBytes = std::size_t(16) << 20;
// 2048 pages of 4 KiB: about a millisecond of work each on an idle machine.
inline constexpr std::size_t kSliceBytes = std::size_t(8) << 20;

struct Range {
    std::uintptr_t start = 0;
    std::size_t bytes = 0;
    bool operator==(const Range&) const = default;
};

// The whole pages inside [start, start + bytes), in order, in ranges of at most sliceBytes;
// a page only partly inside the range is left out. pageBytes and sliceBytes are positive,
// and sliceBytes is a multiple of pageBytes.
std::vector<Range> pageSlices(std::uintptr_t start, std::size_t bytes, std::size_t pageBytes, std::size_t sliceBytes);

// Gives the pages wholly inside [data, data + bytes) back to the system, kSliceBytes at a
// time; reading them afterwards gives zeros. The memory must be private to this process and
// unused by anyone until this returns.
void discardPagesInSlices(void* data, std::size_t bytes);

// Frees `block` (from malloc or calloc, `bytes` long, no longer used by anyone); a block of
// kSlicedReleaseMinBytes or more gives its pages back in slices first.
void freeBlock(void* block, std::size_t bytes);

}  // namespace BlockRelease

}  // namespace CaptureCore
