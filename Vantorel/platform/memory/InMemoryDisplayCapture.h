#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QColor>

#include "platform/DisplayCaptureBackend.h"
#include "platform/PlatformError.h"

// A display capture without a display server, for tests: screens, shareable displays and their
// pictures are set up front, and failures can be injected.
class InMemoryDisplayCapture : public DisplayCaptureBackend {
public:
    bool permitted = true;
    std::vector<CaptureScreen> screenList;
    std::vector<ShareableDisplay> displays;
    // Thrown by shareableDisplays() instead of answering.
    std::optional<PlatformError> shareableError;
    // Thrown by screenshot() of the display with that id.
    std::map<std::uint32_t, PlatformError> screenshotErrors;
    // The picture of a display; without one a screenshot is filled with `fallbackColor`. A
    // picture of another size is scaled to the requested size.
    std::map<std::uint32_t, QImage> pictures;
    QColor fallbackColor = Qt::darkCyan;
    // A screen's frame after its screenshot, when it moved meanwhile (by screen name).
    std::map<QString, CaptureCore::Rect> framesAfterScreenshot;
    // Thrown by checkCapturedImages().
    std::optional<PlatformError> capturedImagesError;
    // Called with each screenshot request before it is answered.
    std::function<void(const ShareableDisplay&, QSize)> onScreenshot;
    // What takesPicturesWithDisplays() answers.
    bool picturesWithDisplays = false;
    // What permissionGuidance() answers.
    PermissionGuidance guidance = PermissionGuidance::none;

    // What was asked, in order.
    int shareableRequests = 0;
    std::vector<std::pair<std::uint32_t, QSize>> screenshotRequests;

    bool isCapturePermitted() override;
    std::vector<CaptureScreen> screens() override;
    QCoro::Task<std::vector<ShareableDisplay>> shareableDisplays() override;
    bool takesPicturesWithDisplays() const override;
    PermissionGuidance permissionGuidance() const override { return guidance; }
    QCoro::Task<QImage> screenshot(ShareableDisplay display, QSize pixelSize) override;
    CaptureCore::Rect currentFrame(const CaptureScreen& screen) override;
    void checkCapturedImages(const std::vector<QImage>& images) override;
};
