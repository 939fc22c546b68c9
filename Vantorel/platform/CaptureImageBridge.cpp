#include "platform/CaptureImageBridge.h"

#include <memory>

namespace CaptureImageBridge {

namespace {

void releaseOwner(void* info)
{
    delete static_cast<std::shared_ptr<const void>*>(info);
}

}  // namespace

CaptureCore::Image toCaptureImage(const QImage& image)
{
    if (image.isNull())
        return {};
    // RGB32 has the same layout with every alpha at 0xff, which is already premultiplied.
    const bool sameLayout = image.format() == QImage::Format_ARGB32_Premultiplied
        || image.format() == QImage::Format_RGB32;
    // The copy shares the QImage's buffer; if the caller later paints into its own QImage,
    // that one detaches and these pixels stay as they were.
    auto held = std::make_shared<const QImage>(
        sameLayout ? image : image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    if (held->isNull())
        return {};
    return CaptureCore::Image::wrap(held->constBits(), held->width(), held->height(), held->bytesPerLine(), held);
}

QImage toQImage(const CaptureCore::Image& image)
{
    if (image.isNull())
        return {};
    // A capture-core image's rows are always 32-bit aligned, as QImage needs them.
    auto* owner = new std::shared_ptr<const void>(image.owner());
    // Built over const pixels, the QImage copies them before any write.
    QImage wrapped(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
        QImage::Format_ARGB32_Premultiplied, releaseOwner, owner);
    if (wrapped.isNull())
        delete owner;  // QImage takes the cleanup only when it was built
    return wrapped;
}

}  // namespace CaptureImageBridge
