#include "platform/tesseract/ReadingWorkBudget.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <utility>

ReadingWorkBudget::Duration ReadingWorkBudget::allowanceFor(double pixels)
{
    const double megapixels = std::max(0.0, pixels) / 1e6;
    return kBase
        + std::chrono::duration_cast<Duration>(
            std::chrono::duration<double, std::milli>(double(kPerMegapixel.count()) * megapixels));
}

ReadingWorkBudget::Duration ReadingWorkBudget::processTime()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

ReadingWorkBudget::ReadingWorkBudget(Duration allowance, Clock clock)
    : m_clock(std::move(clock))
    , m_end(m_clock() + allowance)
{ }

bool ReadingWorkBudget::spent() const
{
    if (m_spent.load(std::memory_order_relaxed))
        return true;
    if (m_clock() < m_end)
        return false;
    m_spent = true;
    return true;
}
