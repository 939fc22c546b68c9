/*
 * Pairs an atomic flag, which tasks poll, with a Qt signal that reaches registered handlers; both
 * live in the state that token copies share.
 */
#include "Cancellation.h"

const char* CancellationError::what() const noexcept
{
    return "cancelled";
}

CancellationToken::CancellationToken()
    : m_state(std::make_shared<CancellationState>())
{
}

void CancellationToken::cancel() const
{
    // The exchange returns the old value, so only the first caller emits, and handlers already
    // find the flag set.
    if (m_state->cancelled.exchange(true))
        return;
    emit m_state->cancelRequested();
}

bool CancellationToken::isCancelled() const
{
    return m_state->cancelled.load();
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancellationError();
}

QMetaObject::Connection CancellationToken::onCancel(QObject* context, std::function<void()> handler) const
{
    if (isCancelled()) {
        handler();
        return {};
    }
    return QObject::connect(m_state.get(), &CancellationState::cancelRequested, context, std::move(handler));
}
