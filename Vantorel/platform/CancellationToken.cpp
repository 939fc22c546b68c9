/*
 * Implements cancellation as a shared flag plus a signal. Token copies point to one state object;
 * cancelling sets the flag and wakes the registered handlers, and code that polls sees the flag.
 * sleepFor joins both: a handler cuts its timer short, and a check of the flag afterwards turns
 * the early wake into an exception.
 */
#include "platform/CancellationToken.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QTimer>

#include <QCoro/QCoroTimer>

class CancellationToken::State : public QObject {
    Q_OBJECT
public:
    bool cancelled = false;
signals:
    void didCancel();
};

const char* TaskCancelled::what() const noexcept
{
    return "task cancelled";
}

CancellationToken::CancellationToken()
    : m_state(std::make_shared<State>())
{ }

void CancellationToken::cancel() const
{
    if (m_state->cancelled)
        return;
    // Set before the signal, so handlers already see the token as cancelled and a nested cancel()
    // returns at once.
    m_state->cancelled = true;
    emit m_state->didCancel();
}

bool CancellationToken::isCancelled() const
{
    return m_state->cancelled;
}

void CancellationToken::throwIfCancelled() const
{
    if (m_state->cancelled)
        throw TaskCancelled();
}

QMetaObject::Connection CancellationToken::onCancel(QObject* context, std::function<void()> handler) const
{
    if (m_state->cancelled) {
        handler();
        return {};
    }
    return QObject::connect(m_state.get(), &State::didCancel, context, std::move(handler), Qt::SingleShotConnection);
}

QCoro::Task<> sleepFor(double seconds, CancellationToken token)
{
    token.throwIfCancelled();
    // Written as a negation so that NaN is caught too.
    if (!(seconds > 0) || !std::isfinite(seconds))
        co_return;
    // QTimer counts whole milliseconds in an int.
    constexpr double kLongestWaitSeconds = 2'000'000.0;
    // The cap is 2,000,000,000 ms, below the int limit of 2,147,483,647.
    seconds = std::min(seconds, kLongestWaitSeconds);
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    // The timer's timeout also ends the wait on cancellation: cancelling stops the timer's
    // countdown and fires it at once.
    QObject guard;
    // `guard` is declared after `timer` and so destroyed first, which disconnects this handler
    // before the timer it refers to is gone.
    token.onCancel(&guard, [&timer] { timer.start(0); });
    timer.start(std::chrono::milliseconds(qMax<qint64>(1, qint64(std::ceil(seconds * 1000.0)))));
    co_await qCoro(timer).waitForTimeout();
    token.throwIfCancelled();
}

#include "CancellationToken.moc"
