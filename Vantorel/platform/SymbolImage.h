#pragma once

#include <QIcon>
#include <QString>

// Our own small vector icons, named like the desktop model's symbol images
// ("doc.on.doc", "pin", …). Each is an SVG written for this program, drawn in the current
// text colour; an unknown name gives an empty icon.
namespace SymbolImage {
QIcon icon(const QString& name, qreal pointSize, const QColor& color = QColor(235, 235, 240));
bool has(const QString& name);
// The SVG source of a symbol, with "currentColor" for its colour.
QString svg(const QString& name);
}  // namespace SymbolImage
