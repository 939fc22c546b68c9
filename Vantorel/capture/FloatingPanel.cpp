/*
 * Builds a frameless tool window that is placed at the capture panel level, stays inactive when
 * shown, and paints its own rounded backdrop over a transparent background.
 */
#include "FloatingPanel.h"

#include <QPainter>
#include <QPainterPath>

#include "WindowLevel.h"

FloatingPanel::FloatingPanel(const QString& title, const QSize& size, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    setWindowTitle(title);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(size);
    WindowLevel::apply(this, WindowLevel::kCapturePanel);
    WindowLevel::setNonActivating(this, true);
}

void FloatingPanel::orderFront()
{
    WindowLevel::orderFront(this);
}

void FloatingPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half the border width comes off each side (0.25 of 0.5 points), so the centred stroke stays
    // inside the widget instead of being cut at its edge.
    const QRectF bounds = QRectF(rect()).adjusted(kBorderWidthPoints / 2, kBorderWidthPoints / 2,
        -kBorderWidthPoints / 2, -kBorderWidthPoints / 2);
    QPainterPath path;
    path.addRoundedRect(bounds, kCornerRadiusPoints, kCornerRadiusPoints);
    // A popover-like dark surface; without a compositor the alpha is ignored and it paints opaque.
    painter.fillPath(path, QColor(38, 38, 42, 235));
    painter.setPen(QPen(QColor(255, 255, 255, 40), kBorderWidthPoints));
    painter.drawPath(path);
}
