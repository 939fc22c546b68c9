/*
 * Accepts image data by its header and decodes it on demand. Copies share one State, whose future
 * is set by the first image() call and awaited again by later ones. That future is tested and set
 * without a lock, so calls on copies belong on one thread.
 */
#include "conversations/cards/SourceImage.h"

#include <QBuffer>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "shell/UserFacingError.h"

std::optional<SourceImage> SourceImage::make(const QByteArray& data, std::optional<QSizeF> pointSize)
{
    if (data.isEmpty())
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Reads the header only.
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid() || size.isEmpty())
        return std::nullopt;
    SourceImage image;
    image.m_state = std::make_shared<State>();
    image.m_state->data = data;
    image.m_state->pixelSize = size;
    image.m_state->pointSize = pointSize && pointSize->width() > 0 && pointSize->height() > 0 ? *pointSize
                                                                                              : QSizeF(size);
    return image;
}

QImage SourceImage::decode(const QByteArray& data)
{
    return QImage::fromData(data);
}

bool SourceImage::isDecoded() const
{
    // The result is read only once the future has finished, since asking earlier would block; a
    // failed decode leaves a null image and counts as not decoded.
    return m_state->decoding && m_state->decoding->isFinished() && !m_state->decoding->result().isNull();
}

QCoro::Task<QImage> SourceImage::image() const
{
    if (!m_state->decoding)
        m_state->decoding = QtConcurrent::run(&SourceImage::decode, m_state->data);
    return load(*m_state->decoding);
}

// Static, with the future passed by value, so the waiting coroutine does not depend on the
// SourceImage that started it.
QCoro::Task<QImage> SourceImage::load(QFuture<QImage> decoding)
{
    QImage decoded = co_await decoding;
    if (decoded.isNull())
        throw UserFacingError::localized(QStringLiteral("无法读取原截图。"));
    co_return decoded;
}
