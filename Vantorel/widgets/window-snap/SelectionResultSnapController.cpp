/*
 * Snaps one panel to a rectangle that is asked for afresh on each move, so a selection that
 * changes or vanishes during the drag takes effect at the next step. willMove starts m_drag from
 * the panel's size and the pointer, didMove hands it the current geometry and applies the origin
 * it returns, and didResize restarts or drops it.
 */
#include "widgets/window-snap/SelectionResultSnapController.h"

SelectionResultSnapController::SelectionResultSnapController(QWidget* result, RectProvider selection,
    RectProvider visibleScreen, PointerStateFunction pointerReader, WindowStateFunction windowReader)
    : WindowSnapObserver({result}, std::move(pointerReader), std::move(windowReader))
    , m_result(result)
    , m_selection(std::move(selection))
    , m_visibleScreen(std::move(visibleScreen))
{ }

void SelectionResultSnapController::willMove(QWidget* window)
{
    if (!m_result || window != m_result || m_drag)
        return;
    const PointerState pointer = pointerState();
    if (!pointer.isLeftButtonDown || !pointer.isDragEvent || pointer.eventWindow != windowIdentifier(m_result))
        return;
    // The pointer seen here is already the last one: the first move under it changes nothing.
    m_drag.emplace(frameOf(m_result).size, pointer.location);
}

void SelectionResultSnapController::didMove(QWidget* window)
{
    if (!m_result || window != m_result || !m_drag)
        return;
    const PointerState pointer = pointerState();
    std::optional<CaptureCore::WindowSnapDrag::Target> target;
    // An empty provider function counts as giving no rectangle.
    const std::optional<CaptureCore::Rect> selection = m_selection ? m_selection() : std::nullopt;
    const std::optional<CaptureCore::Rect> visible = m_visibleScreen ? m_visibleScreen() : std::nullopt;
    // The panel is taken to be on the selection's screen when its screen's visible frame equals
    // the supplied one, since the provider gives no screen identifier.
    const std::optional<WindowState> state = stateOf(m_result);
    if (selection && visible && state && state->isAvailable)
        target = CaptureCore::WindowSnapDrag::Target {*selection, *visible, state->visibleFrame == *visible};
    const CaptureCore::WindowSnapDrag::Step step = m_drag->didMove(
        pointer.location, pointer.isLeftButtonDown, frameOf(m_result), target);
    if (step.ended) {
        m_drag.reset();
        return;
    }
    if (step.origin)
        moveWithoutReacting(m_result, *step.origin);
}

void SelectionResultSnapController::didResize(QWidget* window)
{
    if (!m_result || window != m_result || !m_drag)
        return;
    const PointerState pointer = pointerState();
    // A resize under a held button restarts the state, so later steps measure from the new size.
    if (pointer.isLeftButtonDown)
        m_drag->restart(frameOf(m_result).size, pointer.location);
    else
        m_drag.reset();
}
