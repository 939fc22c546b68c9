// The mosaic tool of the annotation renderer: block pixelation of the image under a mosaic
// annotation, made tile by tile and kept in a process-wide tile cache.
#include "capture/annotations/AnnotationRenderer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <QImage>
#include <QPainter>

#include "capture/annotations/PixelationCache.h"
#include "shell/UserFacingError.h"

using CaptureCore::Image;
using CaptureCore::Rect;

namespace AnnotationRenderer {

namespace {

constexpr int kTileSizePixels = 1024;
// Blocks smaller than this would hardly hide anything.
constexpr double kMinimumBlockPoints = 2;
// A tile is made with one block and two pixels of neighbourhood around it; beyond this the
// block is too large to pixelate tile by tile.
constexpr double kMaximumMarginPixels = 1024;
constexpr std::int64_t kDefaultPixelationBudgetBytes = 64LL * 1024 * 1024;

const QString kBlocksTooLargeText = QStringLiteral("马赛克像素块过大，请减小块尺寸或使用实心遮挡。");
const QString kMosaicFailedText = QStringLiteral("无法生成马赛克，请重试或使用实心遮挡。");

// Process-wide, touched on the main thread only.
std::unique_ptr<PixelationCache> s_pixelationCache;
std::int64_t s_pixelationBudget = kDefaultPixelationBudgetBytes;

// The blocks along one axis of the source image. Pixels are counted from the image's
// minimum edge in drawing space (its left edge, or its bottom edge: y up); the blocks lie on
// a grid of `blockPoints` anchored at the drawing space's origin, so a block sits in the same
// place whatever tile or annotation it is drawn for. A pixel belongs to the block holding its
// centre.
class BlockAxis {
public:
    BlockAxis(double blockPoints, double pixelsPerPoint, double imageOriginPoints)
        : m_blockPoints(blockPoints)
        , m_scale(pixelsPerPoint)
        , m_origin(imageOriginPoints)
    { }

    // The first pixel of block k.
    long long start(long long k) const
    {
        return static_cast<long long>(std::ceil((static_cast<double>(k) * m_blockPoints - m_origin) * m_scale - 0.5));
    }

    // The block holding pixel i, consistent with start().
    long long blockOf(long long i) const
    {
        long long k = static_cast<long long>(
            std::floor(((static_cast<double>(i) + 0.5) / m_scale + m_origin) / m_blockPoints));
        while (start(k) > i)
            --k;
        while (start(k + 1) <= i)
            ++k;
        return k;
    }

private:
    double m_blockPoints;
    double m_scale;
    double m_origin;
};

// Consecutive pixels of a tile that fall into one block, with the block's whole extent.
struct BlockRun {
    long long from = 0;  // first pixel of the run
    long long to = 0;  // one past its last pixel
    long long blockStart = 0;  // the block's first pixel
    long long blockEnd = 0;  // one past the block's last pixel
};

std::vector<BlockRun> blockRuns(const BlockAxis& axis, long long from, long long to)
{
    std::vector<BlockRun> runs;
    long long i = from;
    while (i < to) {
        const long long k = axis.blockOf(i);
        const long long blockStart = axis.start(k);
        const long long blockEnd = std::max(axis.start(k + 1), i + 1);
        const long long runEnd = std::min(blockEnd, to);
        runs.push_back({i, runEnd, blockStart, blockEnd});
        i = runEnd;
    }
    return runs;
}

// Which source indexes a range [a, b) of an axis reads when the image's edge pixels repeat
// outward without end: every index in [first, last] once, except that first and last are
// read firstWeight and lastWeight times.
struct ClampedSpan {
    int first = 0;
    int last = 0;
    long long firstWeight = 1;
    long long lastWeight = 1;
};

ClampedSpan clampedSpan(long long a, long long b, int count)
{
    ClampedSpan span;
    span.first = static_cast<int>(std::clamp<long long>(a, 0, count - 1));
    span.last = static_cast<int>(std::clamp<long long>(b - 1, 0, count - 1));
    if (span.first == span.last) {
        span.firstWeight = span.lastWeight = b - a;
        return span;
    }
    span.firstWeight = a <= 0 ? std::min<long long>(b, 1) - a : 1;
    span.lastWeight = b - 1 >= count - 1 ? b - std::max<long long>(a, count - 1) : 1;
    return span;
}

// The average of the premultiplied pixels of one block, columns [x0, x1) and rows [y0, y1)
// counted from the bottom, with the edges repeated outward.
quint32 blockAverage(const Image& source, const BlockRun& columns, const BlockRun& rows)
{
    const int width = source.width();
    const int height = source.height();
    const ClampedSpan xs = clampedSpan(columns.blockStart, columns.blockEnd, width);
    const ClampedSpan ys = clampedSpan(rows.blockStart, rows.blockEnd, height);

    std::uint64_t sum[4] = {0, 0, 0, 0};
    const auto add = [&sum](quint32 pixel, std::uint64_t weight) {
        sum[0] += (pixel >> 24 & 0xff) * weight;
        sum[1] += (pixel >> 16 & 0xff) * weight;
        sum[2] += (pixel >> 8 & 0xff) * weight;
        sum[3] += (pixel & 0xff) * weight;
    };
    for (int y = ys.first; y <= ys.last; ++y) {
        const std::uint64_t rowWeight = y == ys.first ? ys.firstWeight : (y == ys.last ? ys.lastWeight : 1);
        const quint32* line = source.constScanLine(height - 1 - y);
        if (xs.first == xs.last) {
            add(line[xs.first], rowWeight * static_cast<std::uint64_t>(xs.firstWeight));
            continue;
        }
        add(line[xs.first], rowWeight * static_cast<std::uint64_t>(xs.firstWeight));
        add(line[xs.last], rowWeight * static_cast<std::uint64_t>(xs.lastWeight));
        std::uint64_t inner[4] = {0, 0, 0, 0};
        for (int x = xs.first + 1; x < xs.last; ++x) {
            const quint32 pixel = line[x];
            inner[0] += pixel >> 24 & 0xff;
            inner[1] += pixel >> 16 & 0xff;
            inner[2] += pixel >> 8 & 0xff;
            inner[3] += pixel & 0xff;
        }
        for (int c = 0; c < 4; ++c)
            sum[c] += inner[c] * rowWeight;
    }
    const std::uint64_t count = static_cast<std::uint64_t>(columns.blockEnd - columns.blockStart)
        * static_cast<std::uint64_t>(rows.blockEnd - rows.blockStart);
    quint32 average = 0;
    for (int c = 0; c < 4; ++c)
        average = average << 8 | static_cast<quint32>((sum[c] + count / 2) / count);
    return average;
}

// One tile: the pixels of `tile` (pixels counted from the bottom-left corner), each filled
// with the average of its block. Blocks reaching past the tile are averaged whole, so tiles
// join without seams. A null image when the memory cannot be had.
QImage pixelateTile(const Image& source, const Rect& tile, const BlockAxis& xAxis, const BlockAxis& yAxis)
{
    const long long x0 = static_cast<long long>(tile.minX());
    const long long y0 = static_cast<long long>(tile.minY());
    const int width = static_cast<int>(tile.width());
    const int height = static_cast<int>(tile.height());
    QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return result;
    const std::vector<BlockRun> columns = blockRuns(xAxis, x0, x0 + width);
    const std::vector<BlockRun> rows = blockRuns(yAxis, y0, y0 + height);
    for (const BlockRun& row : rows) {
        for (const BlockRun& column : columns) {
            const quint32 average = blockAverage(source, column, row);
            for (long long y = row.from; y < row.to; ++y) {
                // Tile rows run from the top.
                auto* line = reinterpret_cast<quint32*>(result.scanLine(static_cast<int>(y0 + height - 1 - y)));
                std::fill(line + (column.from - x0), line + (column.to - x0), average);
            }
        }
    }
    return result;
}

// Draws an image upright into `target` of the y-up drawing space, pixel for pixel.
void drawImageUpright(QPainter& painter, const QRectF& target, const QImage& image)
{
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.translate(target.left(), target.bottom());
    painter.scale(1, -1);
    painter.drawImage(QRectF(0, 0, target.width(), target.height()), image);
    painter.restore();
}

}  // namespace

std::map<double, Rect> mosaicRegions(const Annotations& annotations, const Rect& clip)
{
    std::map<double, Rect> regions;
    for (const CaptureAnnotation& annotation : annotations) {
        if (annotation.tool != AnnotationTool::mosaic)
            continue;
        const Rect r = annotation.bounds.standardized().intersection(clip);
        if (r.isNull() || r.isEmpty())
            continue;
        const auto it = regions.find(annotation.style.width);
        const Rect previous = it == regions.end() ? Rect::null() : it->second;
        regions[annotation.style.width] = previous.unionWith(r);
    }
    return regions;
}

void drawMosaic(QPainter& painter, const Image& source, double blockSize, const Rect& region, const Rect& area,
    const Rect& imageRect)
{
    const int width = source.width();
    const int height = source.height();
    if (source.isNull() || width <= 0 || height <= 0)
        return;
    const double sx = width / imageRect.width();
    const double sy = height / imageRect.height();
    const auto toPixels = [&](const Rect& r) {
        const Rect s = r.standardized();
        return Rect(
            (s.minX() - imageRect.minX()) * sx, (s.minY() - imageRect.minY()) * sy, s.width() * sx, s.height() * sy);
    };
    const Rect bounds(0, 0, width, height);
    if (region.isNull() || region.isEmpty())
        return;
    const Rect regionPx = toPixels(region).integral().intersection(bounds);
    const Rect clippedArea = area.intersection(imageRect);
    if (clippedArea.isNull() || regionPx.isNull())
        return;
    const Rect areaPx = toPixels(clippedArea).integral().intersection(regionPx);
    if (areaPx.isNull() || areaPx.isEmpty())
        return;

    const double blockPoints = std::max(blockSize, kMinimumBlockPoints);
    const double marginX = std::ceil(sx * blockPoints) + 2;
    const double marginY = std::ceil(sy * blockPoints) + 2;
    const bool marginTooLarge = !std::isfinite(marginX) || !std::isfinite(marginY) || marginX > kMaximumMarginPixels
        || marginY > kMaximumMarginPixels;
    const BlockAxis xAxis(blockPoints, sx, imageRect.minX());
    const BlockAxis yAxis(blockPoints, sy, imageRect.minY());

    const auto firstTile = [](double from) {
        return static_cast<long long>(std::floor(from / kTileSizePixels)) * kTileSizePixels;
    };
    const long long yEnd = static_cast<long long>(std::ceil(areaPx.maxY()));
    const long long xEnd = static_cast<long long>(std::ceil(areaPx.maxX()));
    for (long long y = firstTile(areaPx.minY()); y < yEnd; y += kTileSizePixels) {
        for (long long x = firstTile(areaPx.minX()); x < xEnd; x += kTileSizePixels) {
            const Rect tileRect = Rect(static_cast<double>(x), static_cast<double>(y), kTileSizePixels, kTileSizePixels)
                                      .intersection(regionPx);
            if (tileRect.isNull() || tileRect.isEmpty())
                continue;
            const TileKey key {blockSize, static_cast<int>(tileRect.minX()), static_cast<int>(tileRect.minY()),
                static_cast<int>(tileRect.width()), static_cast<int>(tileRect.height())};
            QImage tile;
            if (s_pixelationCache) {
                if (const CachedTile* cached = s_pixelationCache->lookup(key))
                    tile = cached->image;
            }
            if (tile.isNull()) {
                if (marginTooLarge)
                    throw UserFacingError::localized(kBlocksTooLargeText);
                tile = pixelateTile(source, tileRect, xAxis, yAxis);
                if (tile.isNull())
                    throw UserFacingError::localized(kMosaicFailedText);
                if (s_pixelationCache)
                    s_pixelationCache->insert(tile, key, s_pixelationBudget);
            }
            const QRectF target(tileRect.minX() / sx + imageRect.minX(), tileRect.minY() / sy + imageRect.minY(),
                tileRect.width() / sx, tileRect.height() / sy);
            drawImageUpright(painter, target, tile);
        }
    }
}

void createPixelationCache(const Image& source, const Rect& rect)
{
    s_pixelationCache = std::make_unique<PixelationCache>(source, rect);
}

void discardStaleCache(const Image& source, const Rect& rect)
{
    if (s_pixelationCache && (!s_pixelationCache->isSource(source) || !(s_pixelationCache->rect() == rect)))
        s_pixelationCache.reset();
}

void resetPixelationCache()
{
    s_pixelationCache.reset();
    s_pixelationBudget = kDefaultPixelationBudgetBytes;
}

PixelationCache* pixelationCache()
{
    return s_pixelationCache.get();
}

std::int64_t pixelationBudget()
{
    return s_pixelationBudget;
}

void setPixelationBudget(std::int64_t bytes)
{
    s_pixelationBudget = bytes;
}

}  // namespace AnnotationRenderer
