/*
 * Polls the focus on a timer until a look reaches a verdict. Each look either finishes with an
 * outcome or asks for the focus again and waits for the next tick.
 */
#include "platform/CompositorFocusConfirmation.h"

#include <utility>

CompositorFocusConfirmation::CompositorFocusConfirmation(std::uint32_t window,
    std::function<std::optional<Focus>()> read, std::function<void()> refocus, QObject* parent, int intervalMs,
    int maxRefocus)
    : QObject(parent)
    , m_window(window)
    , m_read(std::move(read))
    , m_refocus(std::move(refocus))
    , m_maxRefocus(maxRefocus)
{
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &CompositorFocusConfirmation::look);
}

void CompositorFocusConfirmation::start()
{
    m_refocusCount = 0;
    m_timer.start();
}

void CompositorFocusConfirmation::stop()
{
    m_timer.stop();
}

bool CompositorFocusConfirmation::isRunning() const
{
    return m_timer.isActive();
}

void CompositorFocusConfirmation::look()
{
    const std::optional<Focus> focus = m_read ? m_read() : std::nullopt;
    if (!focus)
        finish(Outcome::windowGone);
    else if (focus->activeWindow == m_window)
        finish(Outcome::confirmed);
    else if (focus->inputFocus != m_window)
        finish(Outcome::focusMovedOn);
    else if (m_refocusCount >= m_maxRefocus)
        finish(Outcome::gaveUp);
    else {
        ++m_refocusCount;
        if (m_refocus)
            m_refocus();
    }
}

void CompositorFocusConfirmation::finish(Outcome outcome)
{
    // Stopped before the signal, so a receiver may call start() again from its slot.
    m_timer.stop();
    emit finished(outcome);
}
