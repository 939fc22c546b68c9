/*
 * Overrides only the size and weight of the desktop's font, keeping its family.
 */
#include "widgets/SystemFont.h"

#include <QFontDatabase>

QFont systemFont(double pointSize, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    return font;
}
