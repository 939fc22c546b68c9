/*
 * Keeps a formula's bitmap, moved in, together with its measurements.
 */
#include "answer-rendering/CachedMathImage.h"

CachedMathImage::CachedMathImage(QImage image, QSizeF size, double descent)
    : m_image(std::move(image))
    , m_size(size)
    , m_descent(descent)
{ }
