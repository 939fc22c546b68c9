#include "capture-core/SnapshotComposer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "capture-core/Selection.h"

namespace CaptureCore {

namespace {

struct CompositionPlan {
    std::vector<const DisplaySnapshot*> visible;
    Rect rect;
    int pixelWidth = 0;
    int pixelHeight = 0;
    double scale = 0;
    // Present when the result is a plain cut-out of the one visible snapshot's image.
    std::optional<Rect> crop;
};

// Checked in floating point, before anything becomes an integer: a size that is not a
// finite positive number is empty, one over the limit is too large.
void checkPixelCount(double width, double height)
{
    if (!std::isfinite(width) || !(width > 0) || !std::isfinite(height) || !(height > 0))
        throw SnapshotError::empty();
    if (width * height > SnapshotComposer::kMaximumPixelCount)
        throw SnapshotError::tooLarge();
}

CompositionPlan makePlan(const Rect& selection, std::span<const DisplaySnapshot> snapshots)
{
    if (selection.isNull() || selection.isInfinite() || !std::isfinite(selection.minX())
        || !std::isfinite(selection.minY()) || !std::isfinite(selection.width()) || !std::isfinite(selection.height())
        || !(selection.width() >= 1) || !(selection.height() >= 1))
        throw SnapshotError::empty();

    CompositionPlan plan;
    // A display meets the selection only with a positive-area overlap: one that merely
    // shares an edge contributes nothing and must not raise the scale.
    for (const DisplaySnapshot& snapshot : snapshots) {
        if (snapshot.frame().intersects(selection))
            plan.visible.push_back(&snapshot);
    }
    if (plan.visible.empty())
        throw SnapshotError::empty();

    const DisplaySnapshot& first = *plan.visible.front();
    if (plan.visible.size() == 1 && first.frame().contains(selection)) {
        const Rect& frame = first.frame();
        const double imageWidth = first.image().width();
        const double imageHeight = first.image().height();
        const Rect local = selection.offsetBy(-frame.minX(), -frame.minY());
        const Rect crop = pixelRect(local, Size {frame.width(), frame.height()}, Size {imageWidth, imageHeight})
                              .intersection(Rect(0, 0, imageWidth, imageHeight));
        checkPixelCount(crop.width(), crop.height());
        const double sx = imageWidth / frame.width();
        const double sy = imageHeight / frame.height();
        plan.rect = Rect(
            frame.minX() + crop.minX() / sx, frame.maxY() - crop.maxY() / sy, crop.width() / sx, crop.height() / sy);
        plan.pixelWidth = static_cast<int>(crop.width());
        plan.pixelHeight = static_cast<int>(crop.height());
        plan.scale = sx;
        plan.crop = crop;
        return plan;
    }

    for (const DisplaySnapshot* snapshot : plan.visible)
        plan.scale = std::max(plan.scale, snapshot->scale());
    const double pixelWidth = std::ceil(selection.width() * plan.scale);
    const double pixelHeight = std::ceil(selection.height() * plan.scale);
    checkPixelCount(pixelWidth, pixelHeight);
    plan.rect = Rect(selection.minX(), selection.minY(), pixelWidth / plan.scale, pixelHeight / plan.scale);
    plan.pixelWidth = static_cast<int>(pixelWidth);
    plan.pixelHeight = static_cast<int>(pixelHeight);
    return plan;
}

Image cutOut(const Image& source, const Rect& crop)
{
    // The crop lies within the image and has whole-number edges.
    const int x = static_cast<int>(crop.minX());
    const int y = static_cast<int>(crop.minY());
    const int width = static_cast<int>(crop.width());
    const int height = static_cast<int>(crop.height());
    if (source.isNull() || x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > source.width()
        || y + height > source.height())
        throw SnapshotError::empty();
    std::uint8_t* target = nullptr;
    std::optional<Image> image = Image::allocate(width, height, false, &target);
    if (!image)
        throw SnapshotError::allocation();
    const std::size_t rowBytes = static_cast<std::size_t>(width) * Image::kBytesPerPixel;
    const std::uint8_t* from = source.constBits() + static_cast<std::ptrdiff_t>(y) * source.bytesPerLine()
        + static_cast<std::ptrdiff_t>(x) * Image::kBytesPerPixel;
    for (int row = 0; row < height; ++row) {
        std::memcpy(target, from, rowBytes);
        target += rowBytes;
        from += source.bytesPerLine();
    }
    return *image;
}

// Premultiplied source-over: the source plus what shows through its transparency.
inline std::uint32_t sourceOver(std::uint32_t source, std::uint32_t destination)
{
    const std::uint32_t alpha = source >> 24;
    if (alpha == 255)
        return source;
    if (alpha == 0)
        return destination;
    const std::uint32_t keep = 255 - alpha;
    const auto scaled = [keep](std::uint32_t channel) { return (channel * keep + 127) / 255; };
    const std::uint32_t rb = scaled(destination & 0xff) | (scaled((destination >> 16) & 0xff) << 16);
    const std::uint32_t ag = scaled((destination >> 8) & 0xff) << 8 | (scaled(destination >> 24) << 24);
    return source + (rb | ag);
}

// The span [first, last) of output pixels whose centres fall inside [start, end), clipped to
// [0, limit).
std::optional<std::pair<int, int>> coveredPixels(double start, double end, int limit)
{
    const double first = std::max(0.0, std::ceil(start - 0.5));
    const double last = std::min(static_cast<double>(limit), std::ceil(end - 0.5));
    if (!std::isfinite(first) || !std::isfinite(last) || !(first < last))
        return std::nullopt;
    return std::pair<int, int>(static_cast<int>(first), static_cast<int>(last));
}

// The source pixel under the centre of output pixel `index`, for a source of `sourceLength`
// pixels stretched over `length` output pixels from `start` (nearest neighbour, no smoothing).
inline int sourcePixel(int index, double start, double length, int sourceLength)
{
    const double position = std::floor((index + 0.5 - start) * sourceLength / length);
    return static_cast<int>(std::clamp(position, 0.0, static_cast<double>(sourceLength - 1)));
}

struct PixelBox {
    int left, top, right, bottom;

    bool overlaps(const PixelBox& other) const
    {
        return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
    }
};

// Draws `snapshot` whole into the output, at its place relative to the plan's rectangle,
// scaled to the plan's density by nearest neighbour. Pixels nothing covers stay transparent.
void drawSnapshot(
    const DisplaySnapshot& snapshot, const CompositionPlan& plan, std::uint8_t* output, std::vector<PixelBox>& drawn)
{
    const Image& image = snapshot.image();
    if (image.isNull())
        return;
    const Rect& frame = snapshot.frame();
    // The snapshot's rectangle in output pixels, measured from the left and from the top.
    // Each edge is measured on its own, so displays that share an edge in points also share
    // it exactly here, with neither a gap nor an overlap between them.
    const double left = (frame.minX() - plan.rect.minX()) * plan.scale;
    const double right = (frame.maxX() - plan.rect.minX()) * plan.scale;
    const double top = plan.pixelHeight - (frame.maxY() - plan.rect.minY()) * plan.scale;
    const double bottom = plan.pixelHeight - (frame.minY() - plan.rect.minY()) * plan.scale;
    const double width = right - left;
    const double height = bottom - top;

    const auto columns = coveredPixels(left, right, plan.pixelWidth);
    const auto rows = coveredPixels(top, bottom, plan.pixelHeight);
    if (!columns || !rows)
        return;
    const PixelBox box {columns->first, rows->first, columns->second, rows->second};
    // Where an earlier display was drawn (mirrored or overlapping displays), this one is laid
    // over it; elsewhere its pixels are simply copied.
    const bool blend = std::any_of(drawn.begin(), drawn.end(), [&](const PixelBox& b) { return b.overlaps(box); });
    drawn.push_back(box);

    const int count = box.right - box.left;
    std::vector<int> sourceColumns(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        sourceColumns[static_cast<std::size_t>(i)] = sourcePixel(box.left + i, left, width, image.width());
    const bool contiguous = sourceColumns.back() - sourceColumns.front() == count - 1;

    const std::ptrdiff_t outputStride = static_cast<std::ptrdiff_t>(plan.pixelWidth) * Image::kBytesPerPixel;
    const std::size_t rowBytes = static_cast<std::size_t>(count) * Image::kBytesPerPixel;
    int previousSourceRow = -1;
    std::uint32_t* previousRow = nullptr;
    for (int y = box.top; y < box.bottom; ++y) {
        auto* target = reinterpret_cast<std::uint32_t*>(output + y * outputStride) + box.left;
        const int sourceRow = sourcePixel(y, top, height, image.height());
        if (!blend && sourceRow == previousSourceRow) {
            // An enlarged display repeats its rows: copy the row just made.
            std::memcpy(target, previousRow, rowBytes);
            continue;
        }
        const std::uint32_t* source = image.constScanLine(sourceRow);
        if (blend) {
            for (int i = 0; i < count; ++i)
                target[i] = sourceOver(source[sourceColumns[static_cast<std::size_t>(i)]], target[i]);
        } else if (contiguous) {
            std::memcpy(target, source + sourceColumns.front(), rowBytes);
        } else {
            const int* columnsOf = sourceColumns.data();
            for (int i = 0; i < count; ++i)
                target[i] = source[columnsOf[i]];
        }
        previousSourceRow = sourceRow;
        previousRow = target;
    }
}

Image carryOut(const CompositionPlan& plan)
{
    if (plan.crop)
        return cutOut(plan.visible.front()->image(), *plan.crop);

    std::uint8_t* output = nullptr;
    std::optional<Image> image = Image::allocate(plan.pixelWidth, plan.pixelHeight, true, &output);
    if (!image)
        throw SnapshotError::allocation();
    try {
        std::vector<PixelBox> drawn;
        drawn.reserve(plan.visible.size());
        for (const DisplaySnapshot* snapshot : plan.visible)
            drawSnapshot(*snapshot, plan, output, drawn);
    } catch (const std::bad_alloc&) {
        throw SnapshotError::allocation();
    }
    return *image;
}

}  // namespace

SnapshotComposer::Composition SnapshotComposer::compose(
    const Rect& selection, std::span<const DisplaySnapshot> snapshots)
{
    try {
        const CompositionPlan plan = makePlan(selection, snapshots);
        return Composition {carryOut(plan), plan.rect};
    } catch (const std::bad_alloc&) {
        throw SnapshotError::allocation();
    }
}

Image SnapshotComposer::image(const Rect& selection, std::span<const DisplaySnapshot> snapshots)
{
    return compose(selection, snapshots).image;
}

SnapshotComposer::OutputGeometry SnapshotComposer::outputGeometry(
    const Rect& selection, std::span<const DisplaySnapshot> snapshots)
{
    // The plan's only allocation is the short list of visible displays; running short of
    // memory for it is reported as empty, never as an image allocation.
    try {
        const CompositionPlan plan = makePlan(selection, snapshots);
        return OutputGeometry {plan.rect, plan.pixelWidth, plan.pixelHeight};
    } catch (const std::bad_alloc&) {
        throw SnapshotError::empty();
    }
}

}  // namespace CaptureCore
