#include "platform/EventLoopDrain.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

namespace {

// A cancelled wait resumes on a zero timer, and what it then deletes later needs one more turn.
constexpr int kTurns = 3;
constexpr int kTurnMs = 20;

}  // namespace

void letCancelledWorkEnd()
{
    for (int turn = 0; turn < kTurns; ++turn) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, kTurnMs);
    }
}
