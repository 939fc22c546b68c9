#pragma once

#include <atomic>
#include <chrono>
#include <functional>

// The work one reading may spend: processor time, counted over all the reading's threads from
// the reading's start, in proportion to the image's pixels. A page of text of any size and
// language takes a small share of it; noise, photographs and dithered pictures, in which the
// layout finds a "line" in every few pixels and every language is tried on each, would take
// minutes. Once it is spent, lines not yet read are left out, and the line Tesseract is
// reading is cut short (through its monitor's cancel callback, which asks spent()).
// It knows no Tesseract; safe from every reader's thread.
class ReadingWorkBudget {
public:
    using Duration = std::chrono::nanoseconds;
    // The processor time spent so far by the process (all its threads).
    using Clock = std::function<Duration()>;

    // Every reading: the layout, the language probes and the engines they start.
    static constexpr std::chrono::milliseconds kBase {4'000};
    // More per million pixels of the image as it arrives.
    static constexpr std::chrono::milliseconds kPerMegapixel {4'000};

    // kBase and kPerMegapixel for an image of `pixels` pixels.
    static Duration allowanceFor(double pixels);
    // The process's processor time (CLOCK_PROCESS_CPUTIME_ID).
    static Duration processTime();

    explicit ReadingWorkBudget(Duration allowance, Clock clock = processTime);

    // Whether the reading has spent its allowance; once it has, it stays spent.
    bool spent() const;

private:
    const Clock m_clock;
    const Duration m_end;
    mutable std::atomic<bool> m_spent = false;
};
