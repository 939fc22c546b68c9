#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include "capture-core/DisplaySnapshot.h"
#include "capture-core/Image.h"
#include "platform/CancellationToken.h"
#include "platform/PlatformError.h"

class DisplayCaptureBackend;
class QClipboard;

// What the application shows for a failed capture, and whether the failure means that the
// session does not allow screen capture.
struct CaptureFailureDescription {
    bool isPermission = false;
    QString title;
    QString message;
};

// Freezes every screen through `backend` (the one PlatformServices chose): one snapshot per
// screen in the platform's screen order, each at the screen's device pixels, its frame in
// global points. Runs on the main thread and suspends while the screenshots are taken (one
// after another, or together where the backend can: DisplayCaptureBackend::screenshots);
// cancellation is checked before each screen taken on its own and ends the capture with
// TaskCancelled. Any failure abandons the whole capture. No screens: no snapshots.
// Throws SnapshotError::empty for a screen that cannot be identified or has gone, and passes
// the backend's PlatformError through.
// `whileTaking`, when given, runs on the main thread once the screenshots have been asked for
// and before they are awaited, with the screens' frames in global points: work the capture's
// result needs (its windows) is done while the display server copies the screens. Where the
// backend takes the pictures with the displays (takesPicturesWithDisplays), that is as soon as
// the displays have been asked for.
// The backend must outlive the task; the shared form keeps it alive until the task ends.
using WhileTakingScreenshots = std::function<void(const std::vector<CaptureCore::Rect>& frames)>;
QCoro::Task<std::vector<CaptureCore::DisplaySnapshot>> captureDisplays(
    DisplayCaptureBackend& backend, CancellationToken cancellation = {}, WhileTakingScreenshots whileTaking = {});
QCoro::Task<std::vector<CaptureCore::DisplaySnapshot>> captureDisplays(std::shared_ptr<DisplayCaptureBackend> backend,
    CancellationToken cancellation = {}, WhileTakingScreenshots whileTaking = {});

// Puts `image` on `clipboard` as one item offering image/png and image/tiff, each encoded only
// when a program asks for it (an ImageClipboardItem), so this returns at once at any size.
// Throws SnapshotError::allocation for a null image, and the pasteboard error (domain
// "Vantorel", code 3) when the clipboard does not take the item, which leaves the clipboard
// empty.
void writeImage(const CaptureCore::Image& image, QClipboard* clipboard);
// The same with the PNG already encoded (PngEncoder): what a copy that reports success puts
// on the clipboard, since only then is there certainly something to paste. Throws as above,
// and SnapshotError::allocation for empty `png`.
void writeImage(const CaptureCore::Image& image, const QByteArray& png, QClipboard* clipboard);

// `image` as PNG. Throws SnapshotError::allocation when it cannot be encoded.
QByteArray pngData(const CaptureCore::Image& image);

// The title and message for a failed capture. The error is bridged to a PlatformError (its
// domain, code and description); when it or one of its underlying errors, eight errors at
// most, is the not-permitted error of the screen capture, the failure is a permission failure.
// Never fails.
CaptureFailureDescription captureFailureMessage(const std::exception_ptr& error);
CaptureFailureDescription captureFailureMessage(const std::exception& error);

// An error as a PlatformError: itself when it is one, else its type as the domain, its case
// or 1 as the code and its description.
PlatformError bridgedPlatformError(const std::exception& error);

// The pasteboard error.
inline const QString kPasteboardErrorDomain = QStringLiteral("Vantorel");
constexpr int kPasteboardErrorCode = 3;
