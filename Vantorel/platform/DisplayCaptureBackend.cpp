#include "platform/DisplayCaptureBackend.h"

bool DisplayCaptureBackend::canTryCapture()
{
    // The desktop's question comes with the capture; asking beforehand would only say "not yet".
    return permissionGuidance() == PermissionGuidance::desktopQuestion || isCapturePermitted();
}

QCoro::Task<std::vector<QImage>> DisplayCaptureBackend::screenshots(
    std::vector<DisplayShot> shots, CancellationToken cancellation)
{
    std::vector<QImage> images;
    for (const DisplayShot& shot : shots) {
        cancellation.throwIfCancelled();
        // Awaited through a local: GCC 12 may destroy temporaries of a co_await expression twice.
        QCoro::Task<QImage> screenshot = this->screenshot(shot.display, shot.pixelSize);
        images.push_back(co_await screenshot);
    }
    co_return images;
}
