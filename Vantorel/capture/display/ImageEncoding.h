#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include <QByteArray>
#include <QImage>

// One image encoded to one file format, once, on a thread of its own that ends with the work
// (a pooled thread would keep the encoder's multi-megabyte buffers in its malloc arena).
// start() begins the encoding and returns at once; bytes() begins it when needed and waits for
// it. An opaque image is encoded without its alpha channel. Empty bytes when the image cannot
// be encoded. Destruction waits for a running encoding.
class ImageEncoding {
public:
    // `compression` is the writer's compression setting; negative keeps the format's default.
    ImageEncoding(QImage image, QByteArray format, int compression);
    ~ImageEncoding();
    ImageEncoding(const ImageEncoding&) = delete;
    ImageEncoding& operator=(const ImageEncoding&) = delete;

    void start();
    QByteArray bytes();
    bool hasStarted() const;

    // `image` in `format` at once, on the calling thread; empty when it cannot be written.
    static QByteArray encodeNow(const QImage& image, const QByteArray& format, int compression);

private:
    void run();

    const QByteArray m_format;
    const int m_compression;
    mutable std::mutex m_mutex;
    std::condition_variable m_finishedCondition;
    QImage m_image;  // released once encoded
    QByteArray m_bytes;
    bool m_started = false;
    bool m_finished = false;
    std::thread m_thread;
};
