#include "capture/display/PngEncoder.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "capture/display/ImageEncoding.h"

namespace {

// An encoder that throws (out of memory) has encoded nothing.
QByteArray encodeCatching(const PngEncoder::Function& encode, const QImage& image)
{
    try {
        return encode(image);
    } catch (...) {
        return {};
    }
}

}  // namespace

QByteArray PngEncoder::standard(const QImage& image)
{
    return ImageEncoding::encodeNow(image, "png", -1);
}

QCoro::Task<QByteArray> PngEncoder::encode(QImage image, Function encode, bool onWorker)
{
    if (!encode)
        encode = &PngEncoder::standard;
    if (image.isNull())
        co_return QByteArray();
    if (!onWorker && !needsWorker(image.size()))
        co_return encodeCatching(encode, image);
    // The worker shares the image's pixels; nothing writes to them meanwhile.
    auto encoding = QtConcurrent::run(
        [encode = std::move(encode), image = std::move(image)] { return encodeCatching(encode, image); });
    QByteArray bytes = co_await encoding;
    co_return bytes;
}
