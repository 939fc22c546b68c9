/*
 * Turns a screenshot into a data URL that fits an upload budget. The image is decoded and reduced
 * to a largest side, then encoded as PNG; a PNG that is small enough is used at once. Otherwise a
 * JPEG on a white background is tried at several qualities, and the sizes of both candidates
 * decide between them. Failures end in an AIError whose text tells the user what to do.
 */
#include "ai/UploadImagePreparation.h"

#include <optional>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include "ai/AIError.h"

namespace UploadImagePreparation {

namespace {

const QString kUploadRangeText = QStringLiteral(
    "截图和对话超过 AI 服务的上传范围，请缩小选区后重试。原图与对话仍保留在历史中。");
const QString kUnreadableText = QStringLiteral("无法读取这张截图，原图已保留，请重新截图后重试。");

std::optional<QByteArray> encode(const QImage& image, const char* format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // A negative quality leaves the writer's default in place, as the PNG call does.
    if (quality >= 0)
        writer.setQuality(quality);
    if (!writer.write(image))
        return std::nullopt;
    return bytes;
}

QByteArray dataURL(const char* mimeType, const QByteArray& encoded)
{
    const QByteArray prefix = QByteArray("data:") + mimeType + ";base64,";
    QByteArray url;
    // Base64 writes four characters for every three bytes begun: 10 bytes give (10 + 2) / 3 * 4 =
    // 16. Reserving the full length avoids a reallocation for a large image.
    url.reserve(prefix.size() + (encoded.size() + 2) / 3 * 4);
    url.append(prefix);
    url.append(encoded.toBase64());
    return url;
}

// The image at no more than kMaxLongSidePixels on its longer side, orientation applied.
QImage thumbnail(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kDecodeAllocationLimitMiB);
    // Formats that can decode scaled skip the full-size image altogether.
    const QSize stored = reader.size();
    // Only larger images are scaled, so a small one is never enlarged. The stored size is read
    // before rotation, but the longer side is the same either way.
    if (stored.isValid() && qMax(stored.width(), stored.height()) > kMaxLongSidePixels)
        reader.setScaledSize(stored.scaled(kMaxLongSidePixels, kMaxLongSidePixels, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    const int longSide = qMax(image.width(), image.height());
    // Still needed when the reader could not tell the size beforehand and so decoded the image in
    // full.
    if (longSide > kMaxLongSidePixels) {
        image = image.scaled(
            QSize(kMaxLongSidePixels, kMaxLongSidePixels), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

}  // namespace

QByteArray uploadImageDataURL(const QByteArray& png, qint64 budget)
{
    // No image can fit, so the decoding is spared.
    if (budget < 1)
        throw AIError::localized(kUploadRangeText);
    const QImage image = thumbnail(png);
    if (image.isNull())
        throw AIError::localized(kUnreadableText);

    const std::optional<QByteArray> pngCandidate = encode(image, "png", -1);
    // The budget is compared with the encoded image, before Base64 lengthens it by about a third.
    if (pngCandidate && pngCandidate->size() <= qMin(budget, kPreferredPNGBytes))
        return dataURL("image/png", *pngCandidate);

    // JPEG has no alpha: transparent pixels become white.
    QImage flattened(image.size(), QImage::Format_RGB32);
    // A null image here means that its pixel memory could not be allocated.
    if (flattened.isNull())
        throw AIError::localized(kUploadRangeText);
    flattened.fill(Qt::white);
    {
        // The inner block ends the painter before the image is encoded.
        QPainter painter(&flattened);
        painter.drawImage(flattened.rect(), image);
    }

    std::optional<QByteArray> jpeg;
    // Takes the first quality, in list order, whose result fits; when none does, jpeg stays empty.
    for (int quality : kJPEGQualities) {
        auto candidate = encode(flattened, "jpeg", quality);
        if (candidate && candidate->size() <= budget) {
            jpeg = std::move(candidate);
            break;
        }
    }

    const auto size = [](const std::optional<QByteArray>& bytes) {
        return bytes ? std::optional<qint64>(bytes->size()) : std::nullopt;
    };
    // The chooser names a candidate only if its size was given and fits, so the dereferences below
    // have a value.
    switch (chooseCandidate(size(pngCandidate), size(jpeg), budget)) {
    case Candidate::png:
        return dataURL("image/png", *pngCandidate);
    case Candidate::jpeg:
        return dataURL("image/jpeg", *jpeg);
    case Candidate::none:
        break;
    }
    throw AIError::localized(kUploadRangeText);
}

Candidate chooseCandidate(std::optional<qint64> pngBytes, std::optional<qint64> jpegBytes, qint64 budget)
{
    const bool pngFits = pngBytes && *pngBytes <= budget;
    if (!jpegBytes || *jpegBytes > budget)
        return pngFits ? Candidate::png : Candidate::none;
    // The PNG is kept unless the JPEG is smaller than three quarters of it, tested without
    // fractions. For a PNG of 1000 bytes, a JPEG of 800 gives 3200 >= 3000 and the PNG stays; one
    // of 700 gives 2800 and the JPEG wins.
    if (pngFits && 4 * *jpegBytes >= 3 * *pngBytes)
        return Candidate::png;
    return Candidate::jpeg;
}

}  // namespace UploadImagePreparation
