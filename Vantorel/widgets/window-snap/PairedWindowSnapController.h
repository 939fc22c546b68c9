#pragma once

#include <optional>

#include <QPointer>
#include <QWidget>

#include "capture-core/WindowSnapDrag.h"
#include "widgets/window-snap/WindowSnapObserver.h"

// Keeps two windows (a pin and its result panel, or a pin and the conversation panel explaining
// it) magnetically together while the user drags either of them: near an edge of the other, the
// dragged window snaps there with a gap and stays until the pointer pulls it beyond the release
// distance. Only the user's drags snap; programmatic moves are never corrected. Either window
// closing ends the pairing.
class PairedWindowSnapController : public WindowSnapObserver {
    Q_OBJECT
public:
    PairedWindowSnapController(QWidget* source, QWidget* result,
        PointerStateFunction pointerReader = &WindowSnapObserver::currentPointerState,
        WindowStateFunction windowReader = &WindowSnapObserver::windowState);

    QWidget* source() const { return m_source.data(); }
    QWidget* result() const { return m_result.data(); }
    // The window being dragged, if a drag is in progress.
    QWidget* draggedWindow() const;

protected:
    void willMove(QWidget* window) override;
    void didMove(QWidget* window) override;
    void didResize(QWidget* window) override;
    void clearDrag() override { m_drag.reset(); }
    void forgetWindows() override;

private:
    struct Drag {
        QPointer<QWidget> window;
        CaptureCore::WindowSnapDrag state;
    };

    // The other window of the pair, when `window` is one of it and the other still exists.
    QWidget* partner(QWidget* window) const;

    QPointer<QWidget> m_source;
    QPointer<QWidget> m_result;
    std::optional<Drag> m_drag;
};
