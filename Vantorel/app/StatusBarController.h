#pragma once

#include <array>
#include <functional>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>

class QMenu;
class QSystemTrayIcon;

// The status item in the system tray (a StatusNotifierItem or XEmbed tray icon) with its drawn
// icon and its menu. Every operation does nothing once the item has been removed.
class StatusBarController : public QObject {
    Q_OBJECT
public:
    // Pops a menu up; returns when the menu closes.
    using PresentMenu = std::function<void(QMenu*)>;

    // `menu` may be null; `presentMenu` empty pops the menu up at the pointer.
    StatusBarController(QMenu* menu, PresentMenu presentMenu, QObject* parent = nullptr);
    ~StatusBarController() override;

    // Pops the status menu up as a click on the item would, after the current event.
    void reveal();
    // Makes the item visible and gives it a freshly drawn icon.
    void refreshIcon();
    // Takes the item out of the tray.
    void remove();
    // While a capture is being prepared the icon is drawn dimmed, as a disabled button is.
    void setAppearsDisabled(bool appearsDisabled);
    bool appearsDisabled() const { return m_appearsDisabled; }

    bool isRemoved() const { return m_removed; }
    bool isRevealScheduled() const { return m_revealScheduled; }
    QSystemTrayIcon* item() const { return m_item; }

    // The 18 × 18 point icon, drawn at `scale` pixels per point in `color` inside a halo of the
    // opposite lightness, so that it reads on dark and light panels whatever the palette.
    static QImage drawIcon(qreal scale, const QColor& color);
    static QIcon makeIcon(bool appearsDisabled = false);
    // The opacity of the dimmed icon.
    static constexpr qreal kDisabledIconOpacity = 0.35;

    static constexpr int kIconSizePoints = 18;
    // The outline of the opposite lightness around the mark.
    static constexpr qreal kHaloWidthPoints = 2.5;
    static constexpr qreal kHaloOpacity = 0.85;

private:
    // The icon of each state for the palette's text colour now, drawn once per colour.
    QIcon icon(bool appearsDisabled);

    QSystemTrayIcon* m_item = nullptr;
    QPointer<QMenu> m_menu;
    PresentMenu m_presentMenu;
    bool m_revealScheduled = false;
    bool m_menuTracking = false;
    bool m_removed = false;
    bool m_appearsDisabled = false;
    // The icons drawn for m_iconColor, bright and dimmed.
    std::array<QIcon, 2> m_icons;
    QColor m_iconColor;
};
