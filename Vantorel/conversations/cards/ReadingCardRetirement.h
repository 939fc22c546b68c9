#pragma once

#include <functional>

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

// Letting go of a conversation run that no window shows any more: only after its pending
// drafts, saves and desktop states are written, and not when a window took its conversation
// up again meanwhile.
namespace ReadingCardRetirement {

// Waits for `flush`; then, when `holder` is still there and `isStillShown` answers false,
// calls `release`. Nothing happens once `holder` is gone.
QCoro::Task<> retireAfterFlush(QPointer<QObject> holder, std::function<QCoro::Task<>()> flush,
    std::function<bool()> isStillShown, std::function<void()> release);

}  // namespace ReadingCardRetirement
