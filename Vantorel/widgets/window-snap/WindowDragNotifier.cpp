#include "widgets/window-snap/WindowDragNotifier.h"

WindowDragNotifier& WindowDragNotifier::shared()
{
    static WindowDragNotifier* const notifier = new WindowDragNotifier;
    return *notifier;
}

void WindowDragNotifier::moveByDrag(QWidget* window, const QPoint& topLeft, const QPoint& pointer)
{
    if (!window)
        return;
    const QPointer<QWidget> guarded(window);
    // A step inside a step (a correction that moves by drag) keeps the outer one.
    const std::optional<DragStep> outer = m_step;
    m_step = DragStep {guarded, pointer};
    emit willMove(window);
    if (guarded)
        guarded->move(topLeft);
    if (guarded)
        emit didMove(guarded);
    m_step = outer;
}
