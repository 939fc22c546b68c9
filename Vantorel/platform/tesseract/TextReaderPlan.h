#pragma once

#include <cstdint>
#include <optional>

// How many lines of one image are read side by side, and how much memory the engines that read
// them may keep. Each reader is a thread (the caller's among them) that holds one engine of its
// own at a time, so every reader costs an engine's memory once more: the count follows the
// work the image holds, the cores and the memory, under a hard cap.
// It knows no Tesseract, reads no file and starts no thread; the caller measures the inputs.
//
//   readers = clamp(min(bands,
//                       ceil(pixels / kPixelsPerReader),
//                       cores - 1,
//                       engineBudget / readerBytes), 1, kMaxReaders)
//   engineBudget = min(kMaxEngineBytes, availableBytes / kAvailableMemoryDivisor)
//   enginesPerString = clamp(ceil(bands / kBandsPerEngineStart), 1, readers)
//
// One reader always reads, however short the memory: the text is still read, on one thread.
struct TextReaderPlan {
    // At most this many readers, whatever the machine: a fifth reader gained little on eight
    // cores and cost its engines' memory.
    static constexpr int kMaxReaders = 4;
    // A reader is worth its engines for about this many pixels of text: one line of 16 px text
    // some 600 px wide, with the band around it. A small image reads on fewer threads.
    static constexpr std::int64_t kPixelsPerReader = 12'000;
    // The engines of a reading keep at most this much memory, and at most this share of what
    // the system has available. Four readers of simplified Chinese, the costliest language
    // read alone (50.5 MiB an engine by estimate), fit it (200 MiB left a Chinese page three),
    // and so do the engines the mixed page's four readers keep, four of English and three of
    // Chinese (208.2 MiB): with less, each reading of it ended one to start another.
    static constexpr std::int64_t kMaxEngineBytes = std::int64_t(210) * 1024 * 1024;
    static constexpr int kAvailableMemoryDivisor = 4;
    // A second engine of one language string starts for a reading only when the reading has at
    // least this many bands per engine: a start (0.3 s of processor time for English, 0.4 s for
    // Chinese) costs some six lines' reading and an engine's memory, so the readers of a short
    // page take turns with one engine of each string instead.
    static constexpr int kBandsPerEngineStart = 12;

    struct Inputs {
        // The line bands the image is read in.
        int bands = 0;
        // The image as it is read (after enlarging), in pixels.
        int imageWidth = 0;
        int imageHeight = 0;
        // What the system has available (MemAvailable), in bytes; nothing when unknown.
        std::optional<std::int64_t> availableBytes;
        // What the engine of one more reader takes, in bytes: the costliest one it holds
        // while it reads lines in one language.
        std::int64_t readerBytes = 0;
        // The machine's logical processors; one is left to the interface.
        int cores = 1;
    };

    int readers = 1;
    // What the engines of the reading may keep started, in bytes, by their estimates.
    std::int64_t engineBudgetBytes = kMaxEngineBytes;
    // How many engines of one language string the reading may start.
    int enginesPerString = 1;

    static TextReaderPlan choose(const Inputs& inputs);
};
