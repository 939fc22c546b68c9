/*
 * Builds the text font at the reference pixel size, unhinted so that its glyph widths scale evenly
 * to any point size.
 */
#include "math/MathTextFont.h"

#include <QStringList>

namespace MathTextFont {

QFont font(bool bold, bool italic)
{
    QFont font;
    font.setFamilies({QStringLiteral("Latin Modern Roman"), QStringLiteral("serif")});
    font.setPixelSize(kReferencePixels);
    font.setBold(bold);
    font.setItalic(italic);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

}  // namespace MathTextFont
