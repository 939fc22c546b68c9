/*
 * Answers capture requests from public fields that a test fills in. Requests for shareable
 * displays and screenshots are noted before an injected error is thrown, so failed attempts show
 * up in the record too. Both are coroutines, so such an error reaches the caller when the task is
 * awaited.
 */
#include "platform/memory/InMemoryDisplayCapture.h"

bool InMemoryDisplayCapture::isCapturePermitted()
{
    return permitted;
}

std::vector<CaptureScreen> InMemoryDisplayCapture::screens()
{
    return screenList;
}

QCoro::Task<std::vector<ShareableDisplay>> InMemoryDisplayCapture::shareableDisplays()
{
    ++shareableRequests;
    if (shareableError)
        throw *shareableError;
    co_return displays;
}

bool InMemoryDisplayCapture::takesPicturesWithDisplays() const
{
    return picturesWithDisplays;
}

QCoro::Task<QImage> InMemoryDisplayCapture::screenshot(ShareableDisplay display, QSize pixelSize)
{
    screenshotRequests.emplace_back(display.displayID, pixelSize);
    if (onScreenshot)
        onScreenshot(display, pixelSize);
    // Looked up after onScreenshot has run, so the callback can still set an error or a picture
    // for this very request.
    if (const auto error = screenshotErrors.find(display.displayID); error != screenshotErrors.end())
        throw error->second;
    QImage image;
    if (const auto picture = pictures.find(display.displayID); picture != pictures.end()) {
        // The aspect ratio is ignored: a 200x100 picture requested at 100x100 is squeezed, not
        // cropped.
        image = picture->second.size() == pixelSize
            ? picture->second
            : picture->second.scaled(pixelSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    } else {
        image = QImage(pixelSize, QImage::Format_ARGB32_Premultiplied);
        image.fill(fallbackColor);
    }
    co_return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

CaptureCore::Rect InMemoryDisplayCapture::currentFrame(const CaptureScreen& screen)
{
    if (const auto moved = framesAfterScreenshot.find(screen.name); moved != framesAfterScreenshot.end())
        return moved->second;
    return screen.frame;
}

void InMemoryDisplayCapture::checkCapturedImages(const std::vector<QImage>&)
{
    if (capturedImagesError)
        throw *capturedImagesError;
}
