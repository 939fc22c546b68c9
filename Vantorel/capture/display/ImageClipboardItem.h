#pragma once

#include <memory>

#include <QImage>
#include <QMimeData>

#include "capture/display/ImageEncoding.h"

// A clipboard item offering one image as image/png and image/tiff without encoding it first:
// another program asks for a type when it pastes, and the type is encoded then, once. The PNG,
// which nearly every paste asks for, starts encoding in the background as soon as the item is
// made, so that a paste of a 4K capture is served within a second; the TIFF is encoded only
// when asked for. Qt asks on the main thread (the X11 clipboard), which then waits for the
// encoding still running, if any.
class ImageClipboardItem : public QMimeData {
public:
    explicit ImageClipboardItem(const QImage& image);
    // An item whose PNG is already encoded: a paste is served these very bytes.
    ImageClipboardItem(const QImage& image, QByteArray png);
    ~ImageClipboardItem() override;

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

    // Whether the TIFF has been asked for (and so encoded or being encoded).
    bool hasStartedTiff() const;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    std::unique_ptr<ImageEncoding> m_png;  // none when the PNG came encoded
    QByteArray m_readyPng;
    std::unique_ptr<ImageEncoding> m_tiff;
};
