#include "conversations/cards/SourceImage.h"

#include <QBuffer>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "ai/AIError.h"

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

QCoro::Task<QImage> SourceImage::image() const
{
    return load(m_state);
}

QCoro::Task<QImage> SourceImage::load(std::shared_ptr<State> state)
{
    if (state->image.isNull()) {
        if (!state->decoding)
            state->decoding = QtConcurrent::run(&SourceImage::decode, state->data);
        const QFuture<QImage> decoding = *state->decoding;
        QImage decoded = co_await decoding;
        state->decoding.reset();
        if (decoded.isNull())
            throw AIError::localized(QStringLiteral("无法读取原截图。"));
        state->image = std::move(decoded);
    }
    co_return state->image;
}
