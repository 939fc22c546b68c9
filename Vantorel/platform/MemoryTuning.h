#pragma once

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

}  // namespace MemoryTuning
