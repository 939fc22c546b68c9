#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "capture-core/Geometry.h"
#include "capture-core/WindowSnapDrag.h"
#include "widgets/window-snap/WindowSnapObserver.h"

// Keeps a panel of a capture (the result or the explanation panel) snapped to the edges of the
// selection while the user drags it: the one-window sibling of the pins' paired snapping, whose
// target is a rectangle the session supplies instead of a second window. Snapping stops whenever
// the session gives no selection or no screen (gone, saving, configuring, no valid selection).
class SelectionResultSnapController : public WindowSnapObserver {
    Q_OBJECT
public:
    using RectProvider = std::function<std::optional<CaptureCore::Rect>()>;

    // `selection`: the selection in global points (y up), or none when the panel must not snap;
    // `visibleScreen`: the visible frame of the selection's screen, or none.
    SelectionResultSnapController(QWidget* result, RectProvider selection, RectProvider visibleScreen,
        PointerStateFunction pointerReader = &WindowSnapObserver::currentPointerState,
        WindowStateFunction windowReader = &WindowSnapObserver::windowState);

    QWidget* result() const { return m_result.data(); }
    bool isDragging() const { return m_drag.has_value(); }

protected:
    void willMove(QWidget* window) override;
    void didMove(QWidget* window) override;
    void didResize(QWidget* window) override;
    void clearDrag() override { m_drag.reset(); }
    void forgetWindows() override { m_result = nullptr; }

private:
    QPointer<QWidget> m_result;
    const RectProvider m_selection;
    const RectProvider m_visibleScreen;
    std::optional<CaptureCore::WindowSnapDrag> m_drag;
};
