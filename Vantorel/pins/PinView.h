#pragma once

#include <optional>

#include <QFuture>
#include <QImage>
#include <QWidget>

#include "platform/BackingStorePages.h"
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

    // Writes the first frame's picture into the window's backing store on a worker, faulting its
    // pages in on the way (BackingStorePages::prefault); the first paint then leaves the picture
    // there as it is, and draws only what lies over it. The window must stay hidden until the
    // future has finished. An invalid or finished future when there is nothing to do.
    QFuture<void> prepareFirstFrame();
    // Whether the first paint found its picture already in the backing store.
    bool paintedPreparedFrame() const { return m_paintedPreparedFrame; }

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
    // Where and from what the worker wrote the first frame. It stands for the first paint only
    // while all of it still holds: the same buffer (not resized, made again or rescaled), the
    // view at the same place in it, the same picture.
    struct PreparedFrame {
        BackingStorePages::Buffer buffer;
        QRect devicePixels;
        qint64 pictureKey = 0;
    };

    PinWindow* pin() const;
    // The view's rectangle in its window's backing store, in device pixels.
    QRect devicePixelsInWindow() const;
    // Whether the picture `scaled` is already in the backing store where this paint would put
    // it; the prepared frame is used up either way.
    bool takePreparedFrame(const QImage& scaled);
    static void drawScaled(QPainter& painter, const QRectF& target, const QImage& scaled);

    const QImage m_image;
    PinScaledImage* m_scaled = nullptr;
    PinResizeOverlay* m_resizeOverlay = nullptr;
    WindowDrag m_drag;
    std::optional<PreparedFrame> m_preparedFrame;
    bool m_paintedPreparedFrame = false;
};
