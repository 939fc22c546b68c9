/*
 * Awaits a flush, then releases a run if its conditions still hold.
 */
#include "conversations/cards/ReadingCardRetirement.h"

namespace ReadingCardRetirement {

QCoro::Task<> retireAfterFlush(QPointer<QObject> holder, std::function<QCoro::Task<>()> flush,
    std::function<bool()> isStillShown, std::function<void()> release)
{
    if (!holder)
        co_return;
    QCoro::Task<> flushing = flush();
    co_await flushing;
    // Tested after the wait, during which either may change; an unset `isStillShown` counts as not
    // shown.
    if (!holder || (isStillShown && isStillShown()))
        co_return;
    if (release)
        release();
}

}  // namespace ReadingCardRetirement
