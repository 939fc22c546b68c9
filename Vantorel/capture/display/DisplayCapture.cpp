/*
 * Turns the screens a backend reports into one snapshot each, puts pictures on the clipboard, and
 * turns errors into text for the user. A capture pairs the backend's screens with its displays by
 * ID, requests the screenshots, and then joins each image to its screen by index. The clipboard
 * functions finish their own checks before they touch the clipboard, and share one helper that
 * detects a refusal. Errors are first reduced to a PlatformError, whose chain decides between the
 * permission text and the general one.
 */
#include "capture/display/DisplayCapture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <cxxabi.h>

#include <QBuffer>
#include <QClipboard>
#include <QImageWriter>
#include <QMimeData>

#include "capture-core/SnapshotError.h"
#include "capture/display/ImageClipboardItem.h"
#include "capture/display/ImageEncoding.h"
#include "platform/CaptureImageBridge.h"
#include "platform/CaptureTimingLog.h"
#include "platform/DisplayCaptureBackend.h"
#include "platform/WindowSystemBackend.h"
#include "shell/LocalizedText.h"
#include "shell/UserFacingError.h"

using CaptureCore::DisplaySnapshot;
using CaptureCore::SnapshotError;

namespace {

// How many errors of a chain (the top error and its underlying errors) are looked at for the
// not-permitted code.
constexpr int kMaxExaminedErrors = 8;

const char* const kPasteboardFailedText = "剪贴板写入失败，请重试。";
const char* const kPermissionTitle = "系统尚未允许当前版本截图";
const char* const kPermissionMessage = "请在 X11 桌面会话中使用 Vantorel：当前会话（如 Wayland）不允许截取屏幕。"
                                       "切换会话后重新打开 Vantorel；若截图已可用，也可以点击“重新打开 Vantorel”。";
const char* const kFailureTitle = "暂时无法截图";
const char* const kFailureMessage = "%@\n\n请重试截图；若刚连接或断开显示器，请等显示器就绪后再试。\n错误：%@ (%d)";

// A screen's size in device pixels: its size in points times its scale, truncated toward zero.
// Zero when the product is not a usable size.
int pixelLength(double points, double scale)
{
    // 1707 points at a scale of 1.5 give 2560.5, and so 2560 pixels.
    const double pixels = points * scale;
    // Checked before the cast, because converting NaN, an infinity or a value beyond int's range
    // to int is undefined. A product such as 0.5 is refused as well, as it would truncate to zero.
    if (!std::isfinite(pixels) || pixels < 1 || pixels >= double(std::numeric_limits<int>::max()))
        return 0;
    return int(pixels);
}

// "CaptureCore::SnapshotError" becomes "CaptureCore.SnapshotError"; a type outside any
// namespace is given the application's name as its module ("Vantorel.AIError").
QString typeDomain(const std::type_info& type)
{
    int status = 0;
    // The demangler returns a malloc'd buffer, hence std::free below, which accepts null. When
    // demangling fails, the mangled name serves instead.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled : type.name());
    std::free(demangled);
    name.replace(QLatin1String("::"), QLatin1String("."));
    if (!name.contains(QLatin1Char('.')))
        name.prepend(QLatin1String("Vantorel."));
    return name;
}

bool clipboardTook(QClipboard* clipboard, const QMimeData* data)
{
    // Where the clipboard keeps the item only while this process owns the selection (X11).
    if (WindowSystemBackend::current().capabilities().exclusiveClipboardOwnership)
        return clipboard->ownsClipboard();
    // Elsewhere, getting the very same object back also counts as success; the pointers are
    // compared, not the contents.
    return clipboard->ownsClipboard() || clipboard->mimeData() == data;
}

void putOnClipboard(ImageClipboardItem* item, QClipboard* clipboard);

PlatformError pasteboardError()
{
    return PlatformError(
        kPasteboardErrorDomain, kPasteboardErrorCode, localizedText(QString::fromUtf8(kPasteboardFailedText)));
}

}  // namespace

// The coroutine holds the shared_ptr by value, so the backend that the inner task refers to lives
// until that task has finished. `backend` must not be null: it is dereferenced unchecked.
QCoro::Task<std::vector<DisplaySnapshot>> captureDisplays(
    std::shared_ptr<DisplayCaptureBackend> backend, CancellationToken cancellation, WhileTakingScreenshots whileTaking)
{
    // Awaited through a local: GCC 12 may destroy temporaries of a co_await expression twice.
    QCoro::Task<std::vector<DisplaySnapshot>> capture = captureDisplays(
        *backend, std::move(cancellation), std::move(whileTaking));
    std::vector<DisplaySnapshot> snapshots = co_await capture;
    co_return snapshots;
}

QCoro::Task<std::vector<DisplaySnapshot>> captureDisplays(
    DisplayCaptureBackend& backend, CancellationToken cancellation, WhileTakingScreenshots whileTaking)
{
    // Read once and kept: the shots, images and snapshots below all follow this order, so index i
    // means the same screen throughout.
    const std::vector<CaptureScreen> screens = backend.screens();
    const auto runWhileTaking = [&] {
        std::vector<CaptureCore::Rect> frames;
        for (const CaptureScreen& screen : screens)
            frames.push_back(screen.frame);
        whileTaking(frames);
    };
    // Kept as a task instead of being awaited at once, so that the callback can run while the
    // request is under way.
    QCoro::Task<std::vector<ShareableDisplay>> content = backend.shareableDisplays();
    // Where the pictures come with the displays, the display server is taking them now.
    const bool takenWithDisplays = whileTaking && !screens.empty() && backend.takesPicturesWithDisplays();
    if (takenWithDisplays)
        runWhileTaking();
    const std::vector<ShareableDisplay> displays = co_await content;
    qCDebug(lcCaptureTiming, "displays listed");
    std::vector<DisplaySnapshot> snapshots;
    // Decided only after the await, so that a failed display request reaches the caller even when
    // there are no screens.
    if (screens.empty())
        co_return snapshots;

    std::vector<DisplayShot> shots;
    for (const CaptureScreen& screen : screens) {
        // The snapshot loop dereferences displayID without a check and relies on this one.
        if (!screen.displayID)
            throw SnapshotError::empty();
        // Screens and displays come from separate requests, so a screen may have no match; one
        // such screen ends the whole capture.
        const auto display = std::find_if(displays.begin(), displays.end(),
            [&](const ShareableDisplay& candidate) { return candidate.displayID == *screen.displayID; });
        if (display == displays.end())
            throw SnapshotError::empty();
        const QSize pixelSize(
            pixelLength(screen.frame.width(), screen.scale), pixelLength(screen.frame.height(), screen.scale));
        // One unusable side is enough: pixelLength gives 0 for it, and a QSize is empty when
        // either side is below 1.
        if (pixelSize.isEmpty())
            throw SnapshotError::empty();
        shots.push_back({*display, pixelSize});
    }

    // Started here (tasks run until they first wait), awaited below.
    QCoro::Task<std::vector<QImage>> screenshots = backend.screenshots(std::move(shots), cancellation);
    // takenWithDisplays rules out one of the two call sites, so the callback runs at most once per
    // capture.
    if (whileTaking && !takenWithDisplays)
        runWhileTaking();
    const std::vector<QImage> images = co_await screenshots;
    qCDebug(lcCaptureTiming, "screens copied");
    // Guards the pairing by index: with two screens and one image, images[1] would be read past
    // the end.
    if (images.size() != screens.size())
        throw SnapshotError::empty();
    for (size_t i = 0; i < screens.size(); ++i) {
        CaptureCore::Image pixels = CaptureImageBridge::toCaptureImage(images[i]);
        if (pixels.isNull())
            throw SnapshotError::allocation();
        // The frame is asked for now, after the waits, instead of reusing the one read at the
        // start.
        snapshots.emplace_back(std::move(pixels), backend.currentFrame(screens[i]), *screens[i].displayID);
    }
    // An exception from here still abandons the whole capture, since no snapshot has been returned
    // yet.
    backend.checkCapturedImages(images);
    co_return snapshots;
}

void writeImage(const CaptureCore::Image& image, QClipboard* clipboard)
{
    const QImage picture = CaptureImageBridge::toQImage(image);
    // Thrown before the clipboard is touched, so what was copied earlier stays there.
    if (picture.isNull())
        throw SnapshotError::allocation();
    if (!clipboard)
        throw pasteboardError();

    // Encoded when another program asks for a type: copying returns at once at any size.
    putOnClipboard(new ImageClipboardItem(picture), clipboard);
}

void writeImage(const CaptureCore::Image& image, const QByteArray& png, QClipboard* clipboard)
{
    // Converted only for the null check. The item receives `png` alone, and a TIFF asked for later
    // is decoded from those bytes.
    const QImage picture = CaptureImageBridge::toQImage(image);
    if (picture.isNull() || png.isEmpty())
        throw SnapshotError::allocation();
    if (!clipboard)
        throw pasteboardError();
    putOnClipboard(new ImageClipboardItem(png), clipboard);
}

namespace {

void putOnClipboard(ImageClipboardItem* item, QClipboard* clipboard)
{
    clipboard->clear();
    clipboard->setMimeData(item);  // the clipboard owns the item from here on
    // Refusal is not reported by setMimeData, so it has to be looked up afterwards.
    if (!clipboardTook(clipboard, item)) {
        // The clipboard may delete the item here, so `item` must not be used after this line.
        clipboard->clear();
        throw pasteboardError();
    }
}

}  // namespace

QByteArray pngData(const CaptureCore::Image& image)
{
    // A null picture needs no check of its own: encodeNow returns empty bytes for it, which ends
    // in the same exception. The caller's thread does the encoding.
    const QByteArray png = ImageEncoding::encodeNow(CaptureImageBridge::toQImage(image), "png", -1);
    if (png.isEmpty())
        throw SnapshotError::allocation();
    return png;
}

PlatformError bridgedPlatformError(const std::exception& error)
{
    // Tested first, so that such an error keeps its own domain, code and underlying errors; the
    // branches below build a new one without a chain.
    if (const auto* platform = dynamic_cast<const PlatformError*>(&error))
        return *platform;
    if (const auto* snapshot = dynamic_cast<const SnapshotError*>(&error)) {
        return PlatformError(typeDomain(typeid(*snapshot)), int(snapshot->errorCase()),
            QString::fromStdString(snapshot->errorDescription()));
    }
    if (const auto* userFacing = dynamic_cast<const UserFacingError*>(&error))
        return PlatformError(typeDomain(typeid(*userFacing)), 1, userFacing->localizedDescription());
    // typeid on a reference gives the dynamic type: a std::runtime_error gets the domain
    // "std.runtime_error" and code 1.
    return PlatformError(typeDomain(typeid(error)), 1, QString::fromUtf8(error.what()));
}

CaptureFailureDescription captureFailureMessage(const std::exception& error)
{
    const PlatformError top = bridgedPlatformError(error);
    int examined = 0;
    // The top error counts as the first of those examined. The pointers lead into `top`, which
    // therefore has to outlive the loop.
    for (const PlatformError* current = &top; current && examined < kMaxExaminedErrors;
         current = current->underlying(), ++examined) {
        if (current->domain() == PlatformError::kScreenCaptureDomain
            && current->code() == PlatformError::kScreenCaptureNotPermitted) {
            return {true, localizedText(QString::fromUtf8(kPermissionTitle)),
                localizedText(QString::fromUtf8(kPermissionMessage))};
        }
    }
    // The details shown are the top error's, even when the loop went through underlying ones. The
    // arguments follow the order of the placeholders: description, domain, code.
    return {false, localizedText(QString::fromUtf8(kFailureTitle)),
        localizedText(
            QString::fromUtf8(kFailureMessage), {top.localizedDescription(), top.domain(), qint64(top.code())})};
}

CaptureFailureDescription captureFailureMessage(const std::exception_ptr& error)
{
    try {
        // Rethrowing is how an exception_ptr is inspected. A null one throws nothing and falls
        // through to the unknown error at the end.
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return captureFailureMessage(exception);
    } catch (...) {
        // Not an error type of this program: described by its kind alone.
    }
    return captureFailureMessage(PlatformError(QStringLiteral("Vantorel.UnknownError"), 1, QString()));
}
