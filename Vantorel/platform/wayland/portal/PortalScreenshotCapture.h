#pragma once

#include <map>

#include "platform/wayland/WaylandDisplayCapture.h"

// Display capture through the desktop portal's Screenshot (GNOME, and every Wayland desktop
// without a service of its own): one non-interactive request gives a picture of the whole
// layout, read straight into one image per screen (LayoutPictureReader) and scaled to that
// screen's pixel size where it differs. The picture's file is deleted as soon as it is open.
//
// The desktop may ask the user once whether the program may take screenshots (GNOME does);
// the answer is kept in the desktop's permission store, which isCapturePermitted() reads.
// A refusal, then or remembered from before, is the not-permitted error.
class PortalScreenshotCapture : public WaylandDisplayCapture {
public:
    // How long the portal may take to answer, the user's first answer to the desktop's
    // question included.
    static constexpr int kResponseTimeoutMs = 120'000;
    static constexpr int kPermissionLookupTimeoutMs = 500;

    explicit PortalScreenshotCapture(TextLookup lookup = {});

    bool isCapturePermitted() override;
    // Takes the picture of the layout and cuts it; the displays' pixel rectangles are their
    // places in the picture.
    QCoro::Task<std::vector<ShareableDisplay>> shareableDisplays() override;
    // The portal's one picture comes with the displays.
    bool takesPicturesWithDisplays() const override { return true; }
    // The portal asks the user itself.
    PermissionGuidance permissionGuidance() const override { return PermissionGuidance::desktopQuestion; }
    QCoro::Task<QImage> screenshot(ShareableDisplay display, QSize pixelSize) override;

private:
    QCoro::Task<QString> requestScreenshot();

    // Each screen's part of the picture, until screenshot() hands it over.
    std::map<std::uint32_t, QImage> m_pictures;
    int m_requests = 0;
};
