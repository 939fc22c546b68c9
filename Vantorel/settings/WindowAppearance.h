#pragma once

#include <QColor>

class QLabel;
class QWidget;

// The dark look the settings-like windows share, and their text colours.
namespace WindowAppearance {

inline const QColor kLabelColor {0xf2, 0xf2, 0xf7};
inline const QColor kSecondaryLabelColor {0x98, 0x98, 0x9d};
inline const QColor kRedColor {0xff, 0x45, 0x3a};
// The size of ordinary texts, in points.
constexpr int kBodyTextSize = 13;

void applyDark(QWidget* window);
// A label in a size (points, see applyDark) and weight, coloured.
QLabel* makeLabel(QWidget* parent, const QString& text, qreal pointSize, bool semibold, const QColor& color);
void setTextColor(QWidget* widget, const QColor& color);

}  // namespace WindowAppearance
