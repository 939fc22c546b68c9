/*
 * Paints the scene in one pass from fixed colours, offsets and text, so only the requested size
 * changes the layout.
 */
#include "DesktopPicture.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainter>

QImage desktopPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(30, 60, 120));
    gradient.setColorAt(1, QColor(220, 140, 40));
    painter.fillRect(image.rect(), gradient);
    for (int window = 0; window < 6; ++window) {
        // Later windows overlap earlier ones and may run off the right edge: at 3840 × 2160 the
        // last spans x 2213 to 4133 and is clipped.
        const QRect frame(80 + window * width / 9, 60 + window * height / 12, width / 2, height / 2);
        painter.fillRect(frame, QColor(250 - window * 12, 250, 245));
        painter.fillRect(frame.x(), frame.y(), frame.width(), 28, QColor(60, 60, 70));
        painter.setPen(QColor(20, 20, 20));
        // Baselines stay inside the frame: a height of 1080 gives 52 lines, the last at 1070.
        for (int line = 0; line * 20 + 50 < frame.height(); ++line) {
            painter.drawText(frame.x() + 12, frame.y() + 50 + line * 20,
                QStringLiteral("Line %1 of window %2: the quick brown fox jumps over the lazy dog 0123456789")
                    .arg(line)
                    .arg(window));
        }
    }
    return image;
}
