#pragma once

#include <QImage>
#include <QWidget>

#include "widgets/WindowDrag.h"

class PinResizeOverlay;
class PinScaledImage;
class PinWindow;
class QWheelEvent;

// The content of an image pin: the image stretched to the pin's size, under its resize overlay
// (which always covers it). A large image is drawn from a copy scaled on a worker
// (PinScaledImage). Dragging it moves the pin; the wheel and a pinch zoom it.
class PinView : public QWidget {
    Q_OBJECT
public:
    // `firstPicture`: `image` already scaled to the view's first size in device pixels, if any.
    PinView(const QImage& image, const QImage& firstPicture, PinWindow* pin);

    const QImage& image() const { return m_image; }
    PinResizeOverlay* resizeOverlay() const { return m_resizeOverlay; }
    // The travel of a wheel event in zoom units: a notch scrolls the desktop's number of lines;
    // touchpads that report pixels travel by those.
    static double wheelTravel(const QWheelEvent* event);
    bool isDragging() const { return m_drag.isDragging(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Focus changes nothing the view draws (the border shows it): no repaint, unlike QWidget's.
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    PinWindow* pin() const;

    const QImage m_image;
    PinScaledImage* m_scaled = nullptr;
    PinResizeOverlay* m_resizeOverlay = nullptr;
    WindowDrag m_drag;
};
