#pragma once

#include <memory>

#include <QImage>
#include <QSizeF>

// One typeset formula in the formula cache: its bitmap at twice the point size and its depth
// below the baseline. Shared by reference; made only by renderMathImage.
class CachedMathImage {
public:
    // The bitmap; its device pixel ratio is 2, its size in points about `size`.
    const QImage& image() const { return m_image; }
    // The typeset size in points.
    QSizeF size() const { return m_size; }
    double descent() const { return m_descent; }

private:
    friend class MathImageRenderer;
    CachedMathImage(QImage image, QSizeF size, double descent);

    QImage m_image;
    QSizeF m_size;
    double m_descent = 0;
};
