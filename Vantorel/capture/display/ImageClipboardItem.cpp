#include "capture/display/ImageClipboardItem.h"

namespace {

const QString kPngType = QStringLiteral("image/png");
const QString kTiffType = QStringLiteral("image/tiff");

// Qt's PNG compression in percent (50: zlib level 4): a 4K desktop capture encodes in 270 ms
// instead of the default's 376 ms, for a file 7 % larger.
constexpr int kPngCompression = 50;
// TIFF compression 1 (LZW): a 4K capture is a few hundred kilobytes instead of 25 MB.
constexpr int kTiffCompression = 1;

}  // namespace

ImageClipboardItem::ImageClipboardItem(const QImage& image)
    : m_png(std::make_unique<ImageEncoding>(image, "png", kPngCompression))
    , m_tiff(std::make_unique<ImageEncoding>(image, "tiff", kTiffCompression))
{
    m_png->start();
}

ImageClipboardItem::ImageClipboardItem(const QImage& image, QByteArray png)
    : m_tiff(std::make_unique<ImageEncoding>(image, "tiff", kTiffCompression))
    , m_readyPng(std::move(png))
{ }

ImageClipboardItem::~ImageClipboardItem() = default;

QStringList ImageClipboardItem::formats() const
{
    return {kPngType, kTiffType};
}

bool ImageClipboardItem::hasFormat(const QString& mimeType) const
{
    return mimeType == kPngType || mimeType == kTiffType;
}

bool ImageClipboardItem::hasStartedTiff() const
{
    return m_tiff->hasStarted();
}

QVariant ImageClipboardItem::retrieveData(const QString& mimeType, QMetaType) const
{
    if (mimeType == kPngType && !m_png)
        return m_readyPng.isEmpty() ? QVariant() : QVariant(m_readyPng);
    ImageEncoding* encoding = mimeType == kPngType ? m_png.get() : mimeType == kTiffType ? m_tiff.get() : nullptr;
    if (!encoding)
        return {};
    const QByteArray bytes = encoding->bytes();
    if (bytes.isEmpty())
        return {};
    return bytes;
}
