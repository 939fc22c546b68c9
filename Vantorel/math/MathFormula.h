#pragma once

#include <vector>

#include <QColor>
#include <QImage>
#include <QPointF>

#include "math/MathPaintItem.h"

class QPainter;

// A typeset formula: its size in points and the marks that draw it. A value; painting never
// changes it, so one formula can be painted from several threads.
class MathFormula {
public:
    MathFormula() = default;
    MathFormula(double width, double ascent, double descent, double axisHeight, std::vector<MathPaintItem> items);

    double width() const { return m_width; }
    // Extent above and below the baseline.
    double ascent() const { return m_ascent; }
    double descent() const { return m_descent; }
    // Height of the math axis (the fraction bar's centre) above the baseline, at this size.
    double axisHeight() const { return m_axisHeight; }
    const std::vector<MathPaintItem>& items() const { return m_items; }

    // Paints the formula with its top-left corner at `topLeft` (painter coordinates, in which
    // one point is `scale` units). Rules are snapped to whole device pixels, one at least.
    void paint(QPainter& painter, QPointF topLeft, double scale, const QColor& color) const;
    // An image of ⌈width × scale⌉ × ⌈(ascent + descent) × scale⌉ pixels on a transparent
    // background, its device pixel ratio `scale`. A null image when it cannot be made (too
    // large, or no QGuiApplication to draw glyphs with).
    QImage toImage(double scale, const QColor& color) const;

private:
    double m_width = 0;
    double m_ascent = 0;
    double m_descent = 0;
    double m_axisHeight = 0;
    std::vector<MathPaintItem> m_items;
};
