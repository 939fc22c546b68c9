/*
 * Sums the pixel values, each weighted by its position, into a 64-bit total that wraps, and joins
 * it with size, languages and detection flag as text.
 */
#include "TextRecognitionHelperTestHooks.h"

QString TextRecognitionHelperTestHooks::describe(const QImage& image, const TextRecognitionRequest& request)
{
    quint64 sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += quint64(image.pixel(x, y)) * quint64(1 + x + 3 * y);
    return QStringLiteral("%1x%2 %3 %4 %5")
        .arg(image.width())
        .arg(image.height())
        .arg(sum)
        .arg(request.recognitionLanguages.join(u','))
        .arg(request.automaticallyDetectsLanguage ? 1 : 0);
}
