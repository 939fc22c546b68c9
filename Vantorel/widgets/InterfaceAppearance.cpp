/*
 * Builds one dark palette and installs it application-wide together with the Fusion style.
 * palette() makes a new object on each call and shares no state, so a caller can change its copy
 * without touching the application's colours.
 */
#include "widgets/InterfaceAppearance.h"

#include <QApplication>
#include <QColor>
#include <QStyle>
#include <QStyleFactory>

namespace InterfaceAppearance {

QPalette palette()
{
    const QColor label(0xf2, 0xf2, 0xf7);
    const QColor disabled(0x63, 0x63, 0x66);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x20));
    palette.setColor(QPalette::WindowText, label);
    palette.setColor(QPalette::Base, QColor(0x2c, 0x2c, 0x2e));
    palette.setColor(QPalette::AlternateBase, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::Text, label);
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::ButtonText, label);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(0x2c, 0x2c, 0x2e));
    palette.setColor(QPalette::ToolTipText, label);
    palette.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x40, 0x9c, 0xff));
    palette.setColor(QPalette::LinkVisited, QColor(0xbf, 0x5a, 0xf2));
    palette.setColor(QPalette::PlaceholderText, QColor(0x98, 0x98, 0x9d));
    // The shades Fusion draws frames, bevels and scroll bar grooves with.
    palette.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4e));
    palette.setColor(QPalette::Midlight, QColor(0x3e, 0x3e, 0x42));
    palette.setColor(QPalette::Mid, QColor(0x2a, 0x2a, 0x2d));
    palette.setColor(QPalette::Dark, QColor(0x16, 0x16, 0x18));
    palette.setColor(QPalette::Shadow, QColor(0x0a, 0x0a, 0x0a));
    // setColor() without a group writes the active, inactive and disabled groups at once, so these
    // greyed text colours have to come after the general ones or they would be overwritten.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        palette.setColor(QPalette::Disabled, role, disabled);
    return palette;
}

void applyToApplication()
{
    // create() returns null when the style is not available; the current style then stays and just
    // the palette is applied. setStyle() takes ownership of the object.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(palette());
}

}  // namespace InterfaceAppearance
