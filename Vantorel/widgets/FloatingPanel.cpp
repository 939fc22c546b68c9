/*
 * Sets up a frameless tool window that is raised without activation, and paints its own rounded
 * backdrop from a radius and border colour that subclasses can replace through setBackdrop().
 */
#include "widgets/FloatingPanel.h"

#include <QPainter>
#include <QPainterPath>

#include "platform/WindowLevel.h"

FloatingPanel::FloatingPanel(const QString& title, const QSize& size, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
    // The dark appearance's separator colour.
    , m_borderColor(255, 255, 255, 40)
{
    setWindowTitle(title);
    setAttribute(Qt::WA_TranslucentBackground);
    // Closing hides the panel and leaves the object to its owner, so it can be shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(size);
    WindowLevel::apply(this, WindowLevel::kCapturePanel);
    WindowLevel::setNonActivating(this, true);
}

void FloatingPanel::orderFront()
{
    WindowLevel::orderFront(this);
}

void FloatingPanel::setBackdrop(qreal cornerRadius, const QColor& borderColor)
{
    m_cornerRadius = cornerRadius;
    m_borderColor = borderColor;
    update();
}

void FloatingPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insets by half the border width, 0.25, since the pen is centred on the path and would
    // otherwise be cut at the widget's edge.
    const QRectF bounds = QRectF(rect()).adjusted(
        kBorderWidthPoints / 2, kBorderWidthPoints / 2, -kBorderWidthPoints / 2, -kBorderWidthPoints / 2);
    QPainterPath path;
    path.addRoundedRect(bounds, m_cornerRadius, m_cornerRadius);
    // A popover-like dark surface; without a compositor the alpha is ignored and it paints opaque.
    painter.fillPath(path, QColor(38, 38, 42, 235));
    painter.setPen(QPen(m_borderColor, kBorderWidthPoints));
    painter.drawPath(path);
}
