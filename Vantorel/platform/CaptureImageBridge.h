#pragma once

#include <QImage>

#include "capture-core/Image.h"

// Hands images between Qt and the capture-core library without copying pixels where the
// layouts agree.
namespace CaptureImageBridge {

// `image` as a capture-core image. The buffer is shared (the returned image keeps a copy of
// the QImage, so the pixels stay valid) when the QImage is already premultiplied ARGB32 or
// RGB32 (whose alpha byte Qt defines as 0xff); any other format is converted once. A QImage
// built over a foreign buffer shares that buffer too, so its owner must not reuse it while
// the capture-core image lives. A null QImage gives the null image.
CaptureCore::Image toCaptureImage(const QImage& image);

// A QImage in Format_ARGB32_Premultiplied over the pixels of `image`, sharing its buffer and
// keeping it alive. The QImage is read-only over that buffer: painting into it first makes
// a private copy, so the shared pixels never change. A null image gives a null QImage.
QImage toQImage(const CaptureCore::Image& image);

}  // namespace CaptureImageBridge
