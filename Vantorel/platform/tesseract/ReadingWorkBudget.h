#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

// The reading work one recognition may do: the processor time of Tesseract reading its lines,
// summed over all the reading's threads, in proportion to the image's pixels. A page of text of
// any size and language takes a small share of it; noise, photographs and dithered pictures, in
// which the layout finds a "line" every few pixels and every language group is tried on them,
// would take minutes. Once it is spent, lines not yet read are left out, and the line Tesseract
// is reading is cut short between two words (through its monitor's cancel callback, which asks
// Work::spent()). Starting engines is not counted: it is bounded by the languages, not by the
// image, and a reading of text needs it as much.
// It knows no Tesseract; safe from every reader's thread.
class ReadingWorkBudget {
public:
    using Duration = std::chrono::nanoseconds;
    // The processor time the calling thread has spent so far.
    using Clock = std::function<Duration()>;

    // Every reading: the language probes and the groups competing on a few lines.
    static constexpr std::chrono::milliseconds kBase {4'000};
    // More per million pixels of the image as it arrives.
    static constexpr std::chrono::milliseconds kPerMegapixel {4'000};

    // kBase and kPerMegapixel for an image of `pixels` pixels.
    static Duration allowanceFor(double pixels);
    // The calling thread's processor time (CLOCK_THREAD_CPUTIME_ID).
    static Duration threadTime();

    explicit ReadingWorkBudget(Duration allowance, Clock clock = threadTime);

    // One piece of reading on the calling thread (one line read by Tesseract), charged to the
    // budget when it ends.
    class Work {
    public:
        explicit Work(ReadingWorkBudget& budget);
        ~Work();
        Work(const Work&) = delete;
        Work& operator=(const Work&) = delete;

        // Whether the budget is spent, counting this piece so far.
        bool spent() const;

    private:
        ReadingWorkBudget& m_budget;
        const Duration m_start;
    };

    // Whether the pieces that ended have spent the allowance; once they have, it stays spent.
    bool spent() const;
    // The work charged so far.
    Duration charged() const;

private:
    const Clock m_clock;
    const Duration m_allowance;
    std::atomic<std::int64_t> m_charged = 0;
};
