/*
 * Fills its whole rectangle with white at alpha 38 of 255, about 15% opaque, so the background
 * shows through.
 */
#include "widgets/SeparatorBox.h"

#include <QPainter>

SeparatorBox::SeparatorBox(const QRect& frame, QWidget* parent)
    : QWidget(parent)
{
    setGeometry(frame);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SeparatorBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(255, 255, 255, 38));
}
