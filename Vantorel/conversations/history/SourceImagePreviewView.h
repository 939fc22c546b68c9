#pragma once

#include <functional>
#include <optional>

#include <QImage>
#include <QPointF>
#include <QWidget>

#include "conversations/history/SourceImagePreviewGeometry.h"

class QToolButton;

// The preview's content: the image at a magnification between its fit and 4, scrolled by the
// wheel, zoomed by Ctrl+wheel or a pinch and by double-click (fit ↔ 100 %); a drag in the
// middle moves the window, a drag on an edge or corner resizes it in proportion, and a round
// close button shows while the pointer is over it.
class SourceImagePreviewView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCloseButtonPoints = 24;
    static constexpr int kCloseButtonInsetPoints = 6;
    static constexpr QSize kCloseButtonMinimumArea {64, 48};
    static constexpr qreal kCornerPoints = 20;
    static constexpr qreal kEdgePoints = 12;
    static constexpr qreal kWheelZoomStep = 1.1;

    SourceImagePreviewView(QImage image, QSizeF imagePointSize, QWidget* parent = nullptr);

    std::function<void()> onDismiss;
    std::function<void()> onBeginUserGeometry;
    // A resize drag's new window frame (screen coordinates).
    std::function<void(QRectF)> onResize;
    std::function<void()> onDoubleClickNaturalSize;

    qreal fitMagnification() const { return m_fit; }
    qreal magnification() const { return m_magnification; }
    QPointF scrollOffset() const { return m_offset; }
    // Recomputes the fit for the current size, keeping a preview at fit at fit.
    void refreshFit();
    // The magnification, clamped to [fit, max(fit, 4)], keeping `anchor` (view coordinates) in place.
    void setMagnification(qreal magnification, std::optional<QPointF> anchor = std::nullopt);
    // The double-click at `point` (view coordinates).
    void toggleZoom(QPointF point);
    std::optional<SourceImagePreviewGeometry::Handle> handleAt(QPointF point) const;
    QToolButton* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QSizeF contentSize() const;
    void clampOffset();
    void updateCloseButton();
    void updateToolTip();

    QImage m_image;
    QSizeF m_imageSize;
    qreal m_fit = 1;
    qreal m_magnification = 1;
    QPointF m_offset;
    bool m_hovered = false;
    struct Drag {
        QPointF startPointer;  // global
        QRectF startFrame;
        std::optional<SourceImagePreviewGeometry::Handle> handle;  // none: moving
        bool moved = false;
    };
    std::optional<Drag> m_drag;
    QToolButton* m_close = nullptr;
};
