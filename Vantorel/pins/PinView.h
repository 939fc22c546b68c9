#pragma once

#include <QImage>
#include <QWidget>

#include "widgets/WindowDrag.h"

class PinWindow;

// The content of an image pin: the image stretched to the pin's size. Dragging it moves the
// pin; the wheel and a pinch zoom it.
class PinView : public QWidget {
    Q_OBJECT
public:
    PinView(const QImage& image, PinWindow* pin);

    const QImage& image() const { return m_image; }
    bool isDragging() const { return m_drag.isDragging(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    PinWindow* pin() const;

    const QImage m_image;
    WindowDrag m_drag;
};
