#pragma once

#include <memory>

#include <QImage>
#include <QMimeData>

#include "capture/display/ImageEncoding.h"

// A clipboard item offering one image as image/png and image/tiff without encoding it first:
// another program asks for a type when it pastes, and the type is encoded then, once. The PNG,
// which nearly every paste asks for, starts encoding in the background as soon as the item is
// made, so that a paste of a 4K capture is served within a second; the TIFF is encoded only
// when asked for, from the PNG. Qt asks on the main thread (the X11 clipboard), which then
// waits for the encoding still running, if any.
//
// The clipboard may hold an item all day: once the PNG is encoded the item keeps nothing but
// the encodings, not the picture's pixels (a 4K capture's are 33 MB, its PNG a few).
class ImageClipboardItem : public QMimeData {
public:
    explicit ImageClipboardItem(const QImage& image);
    // An item whose PNG is already encoded: a paste is served these very bytes.
    explicit ImageClipboardItem(QByteArray png);
    ~ImageClipboardItem() override;

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

    // Whether the TIFF has been asked for (and so encoded or being encoded).
    bool hasStartedTiff() const;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QByteArray png() const;

    std::unique_ptr<ImageEncoding> m_png;  // none when the PNG came encoded
    QByteArray m_readyPng;
    mutable std::unique_ptr<ImageEncoding> m_tiff;  // made when first asked for
};
