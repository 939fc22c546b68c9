#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include "capture-core/Geometry.h"
#include "platform/CancellationToken.h"

// One screen as the display capture reads it from the platform's screen list.
struct CaptureScreen {
    // The platform's name of the screen (on X11 the RandR monitor's name).
    QString name;
    // The screen's display id, or nothing when the screen cannot be identified.
    std::optional<std::uint32_t> displayID;
    // The screen's frame in global model points (y up).
    CaptureCore::Rect frame;
    // Device pixels per point (the screen's device pixel ratio).
    double scale = 1;
};

// A display that the platform can capture at this moment.
struct ShareableDisplay {
    std::uint32_t displayID = 0;
    // Where the display lies in the display server's device pixels.
    QRect pixelRect;
};

// One display to take a still image of, at exactly `pixelSize`.
struct DisplayShot {
    ShareableDisplay display;
    QSize pixelSize;
};

// The platform's display capture: the seam between the capture and the display server. The
// X11 backend grabs the root window; tests use InMemoryDisplayCapture.
//
// Failures are thrown as PlatformError; a refused capture (a session that does not allow it)
// uses PlatformError::kScreenCaptureDomain with PlatformError::kScreenCaptureNotPermitted.
class DisplayCaptureBackend {
public:
    // The code of a capture that was allowed but failed (a request the display server refused,
    // a pixel format it cannot hand over).
    static constexpr int kScreenCaptureFailed = -3802;

    // Who asks the user to allow capture, and so what the permission window tells about it.
    enum class PermissionGuidance {
        // Nobody asks: capture is allowed or refused without a question.
        none,
        // The desktop asks the user itself (the desktop portal's question).
        desktopQuestion,
        // The desktop lets only an installed program capture (KWin vouches for a program through
        // its installed desktop entry).
        installedProgram,
    };

    virtual ~DisplayCaptureBackend() = default;

    // What the permission window says about allowing capture in this backend's session.
    virtual PermissionGuidance permissionGuidance() const { return PermissionGuidance::none; }

    // Whether this session lets the application capture the screen at all (checked without
    // capturing anything).
    virtual bool isCapturePermitted() = 0;
    // Whether a capture may be tried now: it is permitted, or the desktop asks the user itself
    // when one is made.
    bool canTryCapture();
    // The screens in the platform's order, as they are now.
    virtual std::vector<CaptureScreen> screens() = 0;
    // The displays that can be captured now. Throws when capture is refused or impossible.
    virtual QCoro::Task<std::vector<ShareableDisplay>> shareableDisplays() = 0;
    // Whether shareableDisplays() already takes the pictures (one picture of the whole layout,
    // which screenshot() then cuts): the display server is then at work from the moment the
    // displays are asked for.
    virtual bool takesPicturesWithDisplays() const { return false; }
    // One still image of `display` at exactly `pixelSize`, without the pointer. The image is
    // opaque, in QImage::Format_ARGB32_Premultiplied. Throws on failure.
    virtual QCoro::Task<QImage> screenshot(ShareableDisplay display, QSize pixelSize) = 0;
    // One image of each of `shots`, in their order, each as screenshot() makes it. By default
    // one after another, `cancellation` checked before each (ending with TaskCancelled); a
    // backend that can copy several displays at once does so. Throws on the first failure.
    virtual QCoro::Task<std::vector<QImage>> screenshots(
        std::vector<DisplayShot> shots, CancellationToken cancellation);
    // The frame of `screen` now, in model points (its old frame when the screen is gone).
    virtual CaptureCore::Rect currentFrame(const CaptureScreen& screen) = 0;
    // Looks at the images of one whole capture, in screen order, and throws when they show that
    // the display server handed over blank pixels in place of the screens.
    virtual void checkCapturedImages(const std::vector<QImage>& images) = 0;
};
