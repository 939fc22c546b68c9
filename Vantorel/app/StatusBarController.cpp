#include "app/StatusBarController.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTransform>

#include "platform/BuildInfo.h"

namespace {

// The mark, in points on an 18 × 18 canvas with y growing downwards; it is filled, then filled
// again turned half a turn about the centre.
QPainterPath iconPath()
{
    QPainterPath path;
    path.moveTo(3.5, 1.5);
    path.lineTo(5.0, 1.5);
    path.cubicTo(5.28, 1.5, 5.5, 1.72, 5.5, 2.0);
    path.lineTo(5.5, 4.0);
    path.lineTo(12.8, 4.0);
    path.cubicTo(14.02, 4.0, 15.0, 4.98, 15.0, 6.2);
    path.cubicTo(15.0, 6.37, 14.87, 6.5, 14.7, 6.5);
    path.lineTo(5.5, 6.5);
    path.lineTo(5.5, 10.2);
    path.cubicTo(5.5, 10.48, 5.28, 10.7, 5.0, 10.7);
    path.lineTo(3.5, 10.7);
    path.cubicTo(3.22, 10.7, 3.0, 10.48, 3.0, 10.2);
    path.lineTo(3.0, 2.0);
    path.cubicTo(3.0, 1.72, 3.22, 1.5, 3.5, 1.5);
    path.closeSubpath();
    return path;
}

}  // namespace

StatusBarController::StatusBarController(QMenu* menu, PresentMenu presentMenu, QObject* parent)
    : QObject(parent)
    , m_item(new QSystemTrayIcon(this))
    , m_menu(menu)
    , m_presentMenu(std::move(presentMenu))
{
    if (!m_presentMenu) {
        m_presentMenu = [](QMenu* shown) { shown->exec(QCursor::pos()); };
    }
    if (m_menu)
        m_item->setContextMenu(m_menu);
    m_item->setToolTip(appDisplayName());
    // A click on the item opens the menu, as a click on a menu-bar item does.
    connect(m_item, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            reveal();
    });
    refreshIcon();
}

StatusBarController::~StatusBarController() = default;

void StatusBarController::reveal()
{
    if (m_removed || m_revealScheduled || m_menuTracking)
        return;
    refreshIcon();
    m_revealScheduled = true;
    const QPointer<StatusBarController> controller(this);
    QTimer::singleShot(0, this, [controller] {
        if (!controller)
            return;
        controller->m_revealScheduled = false;
        if (controller->m_removed || !controller->m_menu)
            return;
        controller->m_menuTracking = true;
        controller->m_presentMenu(controller->m_menu);
        if (controller)
            controller->m_menuTracking = false;
    });
}

void StatusBarController::refreshIcon()
{
    if (m_removed)
        return;
    m_icons = {};
    m_item->setIcon(icon(m_appearsDisabled));
    m_item->show();
}

void StatusBarController::setAppearsDisabled(bool appearsDisabled)
{
    if (m_removed || m_appearsDisabled == appearsDisabled)
        return;
    m_appearsDisabled = appearsDisabled;
    m_item->setIcon(icon(m_appearsDisabled));
}

// Each capture dims the icon and restores it: drawn afresh each time, the five sizes took from
// one to thirty milliseconds of the interface thread between the hot key and the screen copy.
QIcon StatusBarController::icon(bool appearsDisabled)
{
    const QColor color = QGuiApplication::palette().color(QPalette::WindowText);
    if (color != m_iconColor) {
        m_icons = {};
        m_iconColor = color;
    }
    QIcon& drawn = m_icons[appearsDisabled ? 1 : 0];
    if (drawn.isNull())
        drawn = makeIcon(appearsDisabled);
    return drawn;
}

void StatusBarController::remove()
{
    if (m_removed)
        return;
    m_removed = true;
    if (m_menu)
        m_menu->close();
    m_item->hide();
}

QImage StatusBarController::drawIcon(qreal scale, const QColor& color)
{
    const int pixels = qRound(kIconSizePoints * scale);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    const QPainterPath path = iconPath();
    const QTransform halfTurn(-1, 0, 0, -1, kIconSizePoints, kIconSizePoints);
    QPainterPath mark = path;
    mark.addPath(halfTurn.map(path));
    mark.setFillRule(Qt::WindingFill);
    // The palette's text colour says little about the panel the tray sits on (a light Qt
    // theme on a dark panel is common): a halo of the opposite lightness keeps the mark
    // readable on dark and light panels alike.
    QColor halo = color.lightnessF() > 0.5 ? QColor(0, 0, 0) : QColor(255, 255, 255);
    halo.setAlphaF(color.alphaF() * kHaloOpacity);
    painter.strokePath(mark, QPen(halo, kHaloWidthPoints, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.fillPath(mark, color);
    return image;
}

QIcon StatusBarController::makeIcon(bool appearsDisabled)
{
    // Tray hosts do not tint icons as a menu bar tints a template image: draw the mark in the
    // text colour of the desktop's palette.
    QColor color = QGuiApplication::palette().color(QPalette::WindowText);
    if (appearsDisabled)
        color.setAlphaF(color.alphaF() * kDisabledIconOpacity);
    QIcon icon;
    for (qreal scale : {1.0, 22.0 / 18.0, 24.0 / 18.0, 2.0, 3.0})
        icon.addPixmap(QPixmap::fromImage(drawIcon(scale, color)));
    return icon;
}
