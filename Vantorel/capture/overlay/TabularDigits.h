#pragma once

#include <functional>

#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>

class QPainter;

// Text whose digits all take the width of the widest digit, so that a number changing while
// the user drags ("1118 × 640 px" → "1119 × 640 px") neither moves the text after it nor
// resizes its box. Many interface fonts have proportional digits, and this Qt has no way to
// ask a font for its tabular figures.
namespace TabularDigits {

// One piece of the laid-out text: a single digit centred in its cell, or a run of other text.
struct Piece {
    QString text;
    qreal x = 0;
    qreal width = 0;
    bool digit = false;
};

// Lays `text` out from x = 0 with `advance` giving the natural width of a piece of text.
QList<Piece> layOut(const QString& text, const std::function<qreal(const QString&)>& advance);

// The width of `text` laid out with tabular digits in `font`.
qreal width(const QFont& font, const QString& text);
// Draws `text` from the top-left of `box` (one line, not clipped).
void draw(QPainter& painter, const QFont& font, const QRectF& box, const QString& text);

}  // namespace TabularDigits
