#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "capture-core/Geometry.h"
#include "pins/PinResizeGeometry.h"

class QAbstractButton;
class QWheelEvent;
class QNativeGestureEvent;

enum class PinFocusState { idle, hovered, active };
enum class PinOverlayStyle { image, material };

// A transparent layer over the whole content of a pin: its edges and corners are resize
// handles with their own cursors, a close button shows in the top-right corner while the pointer
// is over the pin, and image pins get a thin focus border. Everything else (clicks in the middle,
// text in answer pins) reaches the views beneath: the overlay's input mask holds only the handles
// and the visible close button. Rectangles in its interface are in its own y-up coordinates
// (origin at its bottom left).
//
// It acts (resizes, closes, zooms) only inside a PinWindow; elsewhere hover, cursors, the focus
// state and the scroll and pinch closures still work.
class PinResizeOverlay : public QWidget {
    Q_OBJECT
public:
    using Handle = PinResizeGeometry::Handle;

    static constexpr double kImageCloseButtonPoints = 26;
    static constexpr double kMaterialCloseButtonPoints = 28;
    // The close button shows only on an overlay at least this wide and high.
    static constexpr double kCloseButtonMinimumWidthPoints = 80;
    static constexpr double kImageCloseButtonMinimumHeightPoints = 64;
    static constexpr double kMaterialCloseButtonMinimumHeightPoints = 40;
    // A resize stays this far inside the visible frame of the pin's screen.
    static constexpr double kResizeScreenInsetPoints = 8;
    static constexpr double kFocusBorderWidthPoints = 0.5;
    static constexpr double kFocusBorderWhite = 0.65;

    PinResizeOverlay(PinOverlayStyle style, QWidget* parent);

    PinOverlayStyle style() const { return m_style; }
    // When set, they receive the wheel and pinch instead of the pin's zoom.
    std::function<void(QWheelEvent*)> onScrollWheel;
    std::function<void(QNativeGestureEvent*)> onMagnify;

    double cornerRadius() const { return m_cornerRadius; }
    // Whoever changes it asks for a repaint.
    void setCornerRadius(double radius) { m_cornerRadius = radius; }
    const std::optional<CaptureCore::Rect>& protectedContentRect() const { return m_protectedContentRect; }
    void setProtectedContentRect(const std::optional<CaptureCore::Rect>& rect);
    const std::vector<CaptureCore::Rect>& protectedControlRects() const { return m_protectedControlRects; }
    void setProtectedControlRects(const std::vector<CaptureCore::Rect>& rects);

    PinFocusState focusState() const { return m_focusState; }
    std::optional<Handle> cursorHandle() const { return m_cursorHandle; }
    bool isHovered() const { return m_hovered; }
    bool isResizing() const { return m_resizeStart.has_value(); }
    QAbstractButton* closeButton() const { return m_closeButton; }
    bool isCloseButtonVisible() const;
    // Whether the pin is large enough for the close button (shown while hovered).
    bool closeButtonFits() const;

    // The overlay's bounds in its y-up coordinates.
    CaptureCore::Rect modelBounds() const;
    // The handle under `point` (y-up overlay coordinates), or none: not on the visible close
    // button, nor in a protected area.
    std::optional<Handle> handle(const CaptureCore::Point& point) const;
    // The handle regions less the close button and the protected areas, in y-up coordinates.
    std::vector<std::pair<Handle, CaptureCore::Rect>> cursorRegions() const;
    static Qt::CursorShape cursorShape(Handle handle);

    // The pointer entered or left the pin (the overlay itself sees only its handles).
    void setHovered(bool hovered);
    void updateFocusState();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct ResizeStart {
        CaptureCore::Point point;  // global points, y up
        CaptureCore::Rect frame;  // the window's frame
        Handle handle;
    };

    CaptureCore::Point toModel(const QPointF& local) const;
    QRectF toLocal(const CaptureCore::Rect& rect) const;
    void layoutCloseButton();
    void updateCloseButtonVisibility();
    // The input mask: the handle regions and the visible close button.
    void updateMask();
    void updateCursor(const QPointF& local);
    void watchWindow();

    const PinOverlayStyle m_style;
    double m_cornerRadius = 0;
    std::optional<CaptureCore::Rect> m_protectedContentRect;
    std::vector<CaptureCore::Rect> m_protectedControlRects;
    PinFocusState m_focusState = PinFocusState::idle;
    std::optional<Handle> m_cursorHandle;
    bool m_hovered = false;
    std::optional<ResizeStart> m_resizeStart;
    QAbstractButton* m_closeButton = nullptr;
    QPointer<QWidget> m_watchedWindow;
};
