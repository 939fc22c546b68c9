#pragma once

#include <functional>

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <qcoro/qcorotask.h>

// How a result's picture becomes the PNG bytes that a save, a copy or an explanation needs,
// without holding the UI thread: a picture of more than kWorkerPixels pixels is encoded on a
// worker thread (a 4K PNG takes a few hundred milliseconds), a smaller one at once on the
// calling thread, so that the task has already finished when encode() returns.
class PngEncoder {
public:
    // `image` as PNG; empty bytes when it cannot be encoded. Called on a worker for a large
    // picture, so it must be safe to call from any thread.
    using Function = std::function<QByteArray(const QImage&)>;

    // Above this many pixels a picture is composed and encoded on a worker.
    static constexpr double kWorkerPixels = 2'000'000;
    static bool needsWorker(const QSize& pixels)
    {
        return double(pixels.width()) * double(pixels.height()) > kWorkerPixels;
    }

    // Qt's PNG writer.
    static QByteArray standard(const QImage& image);

    // Encodes `image` with `encode` (the standard writer when it is empty), on a worker when
    // the picture is large or `onWorker` asks for one whatever the size. Empty bytes when it
    // cannot be encoded.
    static QCoro::Task<QByteArray> encode(QImage image, Function encode = {}, bool onWorker = false);
};
