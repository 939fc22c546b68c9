/*
 * Measures reading by thread processor time: a Work notes the clock when it starts and adds the
 * difference to the shared atomic total when it ends.
 */
#include "platform/tesseract/ReadingWorkBudget.h"

#include <algorithm>
#include <ctime>
#include <utility>

ReadingWorkBudget::Duration ReadingWorkBudget::allowanceFor(double pixels)
{
    // A negative size counts as zero and gets kBase alone. For 2,500,000 pixels: 4000 ms + 2.5 *
    // 4000 ms = 14 s.
    const double megapixels = std::max(0.0, pixels) / 1e6;
    return kBase
        + std::chrono::duration_cast<Duration>(
            std::chrono::duration<double, std::milli>(double(kPerMegapixel.count()) * megapixels));
}

ReadingWorkBudget::Duration ReadingWorkBudget::threadTime()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

ReadingWorkBudget::ReadingWorkBudget(Duration allowance, Clock clock)
    : m_clock(std::move(clock))
    , m_allowance(allowance)
{ }

bool ReadingWorkBudget::spent() const
{
    return charged() >= m_allowance;
}

ReadingWorkBudget::Duration ReadingWorkBudget::charged() const
{
    return Duration(m_charged.load(std::memory_order_relaxed));
}

ReadingWorkBudget::Work::Work(ReadingWorkBudget& budget)
    : m_budget(budget)
    , m_start(budget.m_clock())
{ }

ReadingWorkBudget::Work::~Work()
{
    // The default clock is per thread, so a Work must end on the thread that created it.
    m_budget.m_charged += (m_budget.m_clock() - m_start).count();
}

bool ReadingWorkBudget::Work::spent() const
{
    // Pieces still running on other threads are not included until they end.
    return m_budget.charged() + (m_budget.m_clock() - m_start) >= m_budget.m_allowance;
}
