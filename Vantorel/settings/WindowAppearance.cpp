#include "settings/WindowAppearance.h"

#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace WindowAppearance {

void applyDark(QWidget* window)
{
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x20));
    palette.setColor(QPalette::WindowText, kLabelColor);
    palette.setColor(QPalette::Base, QColor(0x2c, 0x2c, 0x2e));
    palette.setColor(QPalette::AlternateBase, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::Text, kLabelColor);
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::ButtonText, kLabelColor);
    palette.setColor(QPalette::ToolTipBase, QColor(0x2c, 0x2c, 0x2e));
    palette.setColor(QPalette::ToolTipText, kLabelColor);
    palette.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, kSecondaryLabelColor);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x63, 0x63, 0x66));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x63, 0x63, 0x66));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x63, 0x63, 0x66));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    // The windows are laid out in points of 1/72 inch at one pixel each: font sizes are given in
    // the same unit, so that the texts fit the frames whatever the screen's resolution setting.
    QFont font = window->font();
    font.setPixelSize(kBodyTextSize);
    window->setFont(font);
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel* makeLabel(QWidget* parent, const QString& text, qreal pointSize, bool semibold, const QColor& color)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(qRound(pointSize));
    if (semibold)
        font.setWeight(QFont::DemiBold);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

}  // namespace WindowAppearance
