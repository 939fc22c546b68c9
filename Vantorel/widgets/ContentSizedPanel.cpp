#include "widgets/ContentSizedPanel.h"

#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QtMath>

#include "platform/DesktopCompositor.h"
#include "platform/WindowLevel.h"
#include "widgets/CloseCommandMonitor.h"
#include "widgets/InterfaceAppearance.h"

namespace {

// Widget geometry is in whole points; a fractional content size gets the next whole point so
// nothing of the content is cut off.
QSize wholeSize(const QSizeF& size)
{
    return QSize(qCeil(size.width()), qCeil(size.height()));
}

QPalette darkPalette(const QPalette& base)
{
    // The program's palette with the panel's own darker text fields.
    QPalette palette = InterfaceAppearance::palette().resolve(base);
    palette.setColor(QPalette::Base, QColor(24, 24, 26));
    palette.setColor(QPalette::AlternateBase, QColor(40, 40, 44));
    palette.setColor(QPalette::Button, QColor(52, 52, 56));
    palette.setColor(QPalette::ToolTipBase, QColor(40, 40, 44));
    return palette;
}

}  // namespace

ContentSizedPanel::ContentSizedPanel(const QString& title, const QSizeF& contentSize, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(title);
    WindowLevel::apply(this, WindowLevel::kFloating);
    // Shown without taking the keyboard; unlike the capture toolbar it takes it when clicked.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setPalette(darkPalette(palette()));
    m_translucent = DesktopCompositor::isActive();
    if (m_translucent) {
        setAttribute(Qt::WA_TranslucentBackground);
    } else {
        // Without a compositor a clear background would show garbage: paint it dark instead.
        setAutoFillBackground(true);
    }
    setWindowOpacity(1.0);
    const QPointer<ContentSizedPanel> panel(this);
    m_closeCommandMonitor = std::make_unique<CloseCommandMonitor>(this, [panel] {
        if (panel)
            panel->performClose();
    });
    fit(contentSize);
}

ContentSizedPanel::~ContentSizedPanel() = default;

void ContentSizedPanel::fit(const QSizeF& contentSize)
{
    const double width = contentSize.width();
    const double height = contentSize.height();
    if (!(std::isfinite(width) && width > 0 && std::isfinite(height) && height > 0))
        return;
    // Frameless: the frame is the content. The top-left corner stays where it is (in the
    // y-up desktop model: the left and top edges).
    const QPoint topLeft = geometry().topLeft();
    m_fittedFrameSize = QSizeF(width, height);
    const QSize size = wholeSize(*m_fittedFrameSize);
    setMinimumSize(0, 0);
    setMaximumSize(size);
    setGeometry(QRect(topLeft, size));
    // Minimum and maximum are both the fitted size: no one else can resize the panel.
    setMinimumSize(size);
}

void ContentSizedPanel::setContentSize(const QSizeF& contentSize)
{
    if (m_fittedFrameSize)
        return;
    resize(wholeSize(contentSize));
}

void ContentSizedPanel::performClose()
{
    if (!isCloseCommandEnabled())
        return;
    cancelOperation();
}

bool ContentSizedPanel::isCloseCommandEnabled() const
{
    return !CloseCommandMonitor::hasAttachedSheet(this);
}

bool ContentSizedPanel::isMovable() const
{
    return WindowDrag::isMovable(this);
}

void ContentSizedPanel::setMovable(bool movable)
{
    WindowDrag::setMovable(this, movable);
}

void ContentSizedPanel::cancelOperation()
{ }

void ContentSizedPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    WindowLevel::setOnAllDesktops(this);
}

void ContentSizedPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        cancelOperation();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ContentSizedPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && isMovable()) {
        m_drag.begin(this, event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ContentSizedPanel::mouseMoveEvent(QMouseEvent* event)
{
    if (m_drag.update(event->globalPosition().toPoint())) {
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void ContentSizedPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_drag.isDragging()) {
        m_drag.end();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
