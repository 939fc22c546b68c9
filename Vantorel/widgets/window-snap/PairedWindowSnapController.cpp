/*
 * Follows one user drag through m_drag, the snapping state that both windows share. willMove
 * creates it before the window moves, didMove feeds it the pointer and the two frames and applies
 * any position it asks for, and didResize restarts or drops it. didMove and didResize do nothing
 * unless willMove has begun a drag for that same window.
 */
#include "widgets/window-snap/PairedWindowSnapController.h"

PairedWindowSnapController::PairedWindowSnapController(
    QWidget* source, QWidget* result, PointerStateFunction pointerReader, WindowStateFunction windowReader)
    : WindowSnapObserver(source == result ? QList<QWidget*> {} : QList<QWidget*> {source, result},
        std::move(pointerReader), std::move(windowReader))
    , m_source(source)
    , m_result(result)
{
    // A window cannot be paired with itself.
    if (source == result)
        invalidate();
}

QWidget* PairedWindowSnapController::draggedWindow() const
{
    return m_drag ? m_drag->window.data() : nullptr;
}

void PairedWindowSnapController::forgetWindows()
{
    m_source = nullptr;
    m_result = nullptr;
}

QWidget* PairedWindowSnapController::partner(QWidget* window) const
{
    if (!window)
        return nullptr;
    if (window == m_source)
        return m_result.data();
    if (window == m_result)
        return m_source.data();
    return nullptr;
}

void PairedWindowSnapController::willMove(QWidget* window)
{
    if (!partner(window))
        return;
    const PointerState pointer = pointerState();
    if (!pointer.isLeftButtonDown || !pointer.isDragEvent || pointer.eventWindow != windowIdentifier(window))
        return;
    // Later steps of the same drag keep their state; a drag of the other window replaces it below.
    if (m_drag && m_drag->window == window)
        return;
    m_drag.emplace(Drag {window, CaptureCore::WindowSnapDrag(frameOf(window).size, std::nullopt)});
}

void PairedWindowSnapController::didMove(QWidget* window)
{
    QWidget* other = partner(window);
    if (!other || !m_drag || m_drag->window != window)
        return;
    const PointerState pointer = pointerState();
    std::optional<CaptureCore::WindowSnapDrag::Target> target;
    const std::optional<WindowState> moving = stateOf(window);
    const std::optional<WindowState> fixed = stateOf(other);
    // If either window is unavailable the target stays empty, but the drag state is still told of
    // the move, so it keeps following the pointer and can still end.
    if (moving && fixed && moving->isAvailable && fixed->isAvailable)
        target = CaptureCore::WindowSnapDrag::Target {
            frameOf(other), moving->visibleFrame, moving->screenID == fixed->screenID};
    const CaptureCore::WindowSnapDrag::Step step = m_drag->state.didMove(
        pointer.location, pointer.isLeftButtonDown, frameOf(window), target);
    if (step.ended) {
        m_drag.reset();
        return;
    }
    if (step.origin)
        moveWithoutReacting(window, *step.origin);
}

void PairedWindowSnapController::didResize(QWidget* window)
{
    if (!m_drag || m_drag->window != window)
        return;
    const PointerState pointer = pointerState();
    // With the button still down the drag goes on from the new size.
    if (pointer.isLeftButtonDown)
        m_drag->state.restart(frameOf(window).size, pointer.location);
    else
        m_drag.reset();
}
