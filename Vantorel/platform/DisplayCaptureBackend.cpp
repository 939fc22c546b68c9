#include "platform/DisplayCaptureBackend.h"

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
