/*
 * Paints a small symbol button whose colours are worked out ahead of painting from three flags:
 * toggled, hovered and image backdrop. Setters and the enter and leave handlers change a flag and
 * call updateAppearance(), which stores tint and background and schedules a repaint; paintEvent()
 * just reads them. Clicks run the stored callback and leave the toggled state alone, so the owner
 * has to report a new state through setToggled().
 */
#include "widgets/ConversationIconButton.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "platform/SymbolImage.h"
#include "widgets/OwnerSelectedButtonAccessibility.h"

ConversationIconButton::ConversationIconButton(
    const QString& symbol, const QString& label, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
    , callback(std::move(action))
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
    OwnerSelectedButtonAccessibility::mark(this);
    setSymbol(symbol, label);
    updateAppearance();
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The callback may close the window holding this button.
        QPointer<ConversationIconButton> guard(this);
        // The callback is a member and goes with the button; the copy lives until the call
        // returns.
        const std::function<void()> action = callback;
        if (action)
            action();
    });
}

void ConversationIconButton::setToggled(bool toggled)
{
    m_toggled = toggled;
    // A button that shows a toggled state is a toggle to assistive technology: its state is
    // read as checked or not checked. Only its owner changes it (see nextCheckState()).
    setCheckable(true);
    // Takes effect although nextCheckState() is empty, since that override governs clicks and not
    // direct calls.
    setChecked(toggled);
    updateAppearance();
}

void ConversationIconButton::nextCheckState()
{
    // A click asks the owner, whose answer comes back through setToggled().
}

void ConversationIconButton::setUsesImageBackdrop(bool uses)
{
    m_usesImageBackdrop = uses;
    updateAppearance();
}

void ConversationIconButton::setSymbol(const QString& symbol, const QString& label)
{
    m_symbol = symbol;
    setToolTip(label);
    setAccessibleName(label);
    update();
}

void ConversationIconButton::updateAppearance()
{
    const bool active = m_toggled || m_hovered;
    if (m_usesImageBackdrop) {
        m_tint = QColor(255, 255, 255);
        // Alpha is 163 when active and 122 at rest.
        m_background = QColor(0, 0, 0, qRound(255 * (active ? 0.64 : 0.48)));
    } else {
        const int grey = qRound(255 * (active ? 0.92 : 0.72));
        m_tint = QColor(grey, grey, grey);
        // Toggled wins over hovered: alpha is 26 for toggled, 15 for hover alone, and 0 at rest,
        // which makes paintEvent() skip the fill.
        const double alpha = m_toggled ? 0.1 : (m_hovered ? 0.06 : 0.0);
        m_background = QColor(255, 255, 255, qRound(255 * alpha));
    }
    update();
}

QSize ConversationIconButton::sizeHint() const
{
    return QSize(28, 28);
}

void ConversationIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_background.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kCornerRadiusPoints, kCornerRadiusPoints);
        painter.fillPath(path, m_background);
    }
    // Without an image for the symbol, just the background is drawn.
    if (!SymbolImage::has(m_symbol))
        return;
    const QIcon icon = SymbolImage::icon(m_symbol, kSymbolPointSize, m_tint);
    const int side = int(kSymbolPointSize + 3);
    // Centres a 16-point square: in a 28 by 28 button it starts at (6, 6).
    const QRect target((width() - side) / 2, (height() - side) / 2, side, side);
    icon.paint(&painter, target, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

void ConversationIconButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    updateAppearance();
    QAbstractButton::enterEvent(event);
}

void ConversationIconButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    updateAppearance();
    QAbstractButton::leaveEvent(event);
}
