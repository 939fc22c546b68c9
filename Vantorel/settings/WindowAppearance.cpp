#include "settings/WindowAppearance.h"

#include <QLabel>
#include <QPalette>
#include <QWidget>

#include "widgets/InterfaceAppearance.h"

namespace WindowAppearance {

void applyDark(QWidget* window)
{
    // The program's palette over whatever the window inherited, and its own font.
    window->setPalette(InterfaceAppearance::palette().resolve(window->palette()));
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
