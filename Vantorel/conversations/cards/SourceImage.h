#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QSize>
#include <QSizeF>

#include <QCoro/QCoroTask>

// A conversation's source screenshot as a reading card holds it: the encoded data, with its
// pixel size read from the header only. Restoring many cards at start-up decodes nothing; the
// picture is decoded on a worker thread the first time a preview asks for it, and kept.
// Copies share one decoded picture.
class SourceImage {
public:
    // Nothing when the data is no readable image (or an empty one).
    static std::optional<SourceImage> make(const QByteArray& data, std::optional<QSizeF> pointSize);

    QSize pixelSize() const { return m_state->pixelSize; }
    // The given point size, else the pixel size.
    QSizeF pointSize() const { return m_state->pointSize; }
    bool isDecoded() const;

    // The picture, decoded off the main thread on the first call; throws UserFacingError when the data
    // cannot be decoded after all.
    QCoro::Task<QImage> image() const;

    static QImage decode(const QByteArray& data);

private:
    struct State {
        QByteArray data;
        QSize pixelSize;
        QSizeF pointSize;
        // Started by the first request; its result is the decoded picture.
        std::optional<QFuture<QImage>> decoding;
    };
    static QCoro::Task<QImage> load(QFuture<QImage> decoding);

    std::shared_ptr<State> m_state;
};
