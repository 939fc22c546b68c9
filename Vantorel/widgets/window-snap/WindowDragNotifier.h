#pragma once

#include <optional>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

// Tells whoever follows windows (the snapping controllers) about each step of a drag that the
// program does itself (WindowDrag): `willMove` before the window moves, `didMove` after. A
// programmatic move sends nothing, so it is never taken for the user's drag. While a step is
// being told, `currentStep()` names the dragged window and the pointer.
class WindowDragNotifier : public QObject {
    Q_OBJECT
public:
    static WindowDragNotifier& shared();

    struct DragStep {
        QPointer<QWidget> window;
        // Qt's global coordinates.
        QPoint pointer;
    };
    // The step being told, or none outside a drag step.
    const std::optional<DragStep>& currentStep() const { return m_step; }

    // Moves `window` to `topLeft` (Qt coordinates) as one step of a user drag under `pointer`.
    void moveByDrag(QWidget* window, const QPoint& topLeft, const QPoint& pointer);

signals:
    void willMove(QWidget* window);
    void didMove(QWidget* window);

private:
    WindowDragNotifier() = default;

    std::optional<DragStep> m_step;
};
