#pragma once

#include <optional>

#include <QByteArray>

// Preparation of a screenshot for the hosted service, whose request bodies are limited.
namespace UploadImagePreparation {

constexpr int kMaxLongSidePixels = 2048;
// The largest capture the program makes, and the decoding room it needs at 4 bytes a pixel:
// Qt's default of 128 MiB would refuse anything above about 33.5 megapixels.
constexpr qint64 kLargestCapturePixels = 100'000'000;
constexpr int kDecodeAllocationLimitMiB = int((kLargestCapturePixels * 4 + (1 << 20) - 1) >> 20);
constexpr qint64 kPreferredPNGBytes = 524288;
constexpr int kJPEGQualities[] = {90, 75, 60};

// A data URL ("data:image/png;base64,…" or "data:image/jpeg;base64,…", standard Base64 with
// padding, no line breaks) of the PNG screenshot `png`, scaled to at most 2048 pixels on its
// longer side and re-encoded so that the encoded image is at most `budget` bytes. Throws
// AIError: the upload-range text when the budget is below 1 or nothing fits, the
// unreadable-image text when the data is no image. A pure function; safe on any thread.
QByteArray uploadImageDataURL(const QByteArray& png, qint64 budget);

enum class Candidate {
    png,
    jpeg,
    none,
};

// The choice once the JPEG attempts are over, from the encoded sizes (absent when there is
// no such candidate; `jpegBytes` is the first JPEG within the budget): a fitting JPEG wins
// unless the PNG fits too and the JPEG is not smaller than three quarters of it.
Candidate chooseCandidate(std::optional<qint64> pngBytes, std::optional<qint64> jpegBytes, qint64 budget);

}  // namespace UploadImagePreparation

using UploadImagePreparation::uploadImageDataURL;
