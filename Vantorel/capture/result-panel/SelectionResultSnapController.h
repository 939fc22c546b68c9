#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "capture-core/Geometry.h"

// Keeps a result window snapped to the capture's selection while the user drags it.
class SelectionResultSnapController : public QObject {
    Q_OBJECT
public:
    using RectProvider = std::function<std::optional<CaptureCore::Rect>()>;

    SelectionResultSnapController(QWidget* result, RectProvider selection, RectProvider visibleScreen);
    ~SelectionResultSnapController() override;

    // Stops following the window; calling it again does nothing.
    void invalidate();

private:
    QPointer<QWidget> m_result;
    RectProvider m_selection;
    RectProvider m_visibleScreen;
};
