/*
 * Checks the pixelated mosaic blocks that AnnotationRenderer draws and the PixelationCache behind
 * them. Rendered pixels are compared with BlockOracle, which averages each block straight from the
 * source image without going through the renderer. The cache belongs to the renderer and outlives
 * a pass, as does the byte budget, so the fixture resets both around each test. The remaining
 * tests count tiles and hits to see what is reused, evicted or dropped, and cover blocks too large
 * to compute.
 */
#include <cmath>
#include <map>

#include <QPainter>

#include <gtest/gtest.h>

#include "AnnotationTestSupport.h"
#include "capture/annotations/AnnotationRenderer.h"
#include "capture/annotations/PixelationCache.h"
#include "shell/LocalizedText.h"
#include "shell/UserFacingError.h"

using namespace AnnotationTestSupport;
using CaptureCore::Image;
using CaptureCore::Rect;

namespace {

// Opaque pixels that differ from their neighbours, so every block has its own average.
QRgb pattern(int x, int y)
{
    return qRgb((x * 37 + y * 11) % 256, (x * 5 + y * 71) % 256, (x * x + y * 3) % 256);
}

// The average of one block of the grid anchored at the global origin, computed the plain
// way: every pixel whose centre lies in the block, the image's edge pixels repeating
// outward.
class BlockOracle {
public:
    BlockOracle(const QImage& source, const Rect& rect, double blockPoints)
        : m_source(source)
        , m_rect(rect)
        , m_block(blockPoints)
        , m_sx(source.width() / rect.width())
        , m_sy(source.height() / rect.height())
    { }

    QColor atPixel(int column, int row)
    {
        const double gx = m_rect.minX() + (column + 0.5) / m_sx;
        // Rows count from the top while global y points up, hence the distance is taken from maxY;
        // the half puts the point in the pixel's centre.
        const double gy = m_rect.maxY() - (row + 0.5) / m_sy;
        // Rounding down, not truncating, keeps blocks equally wide across zero: with 2-point
        // blocks, x = -6.5 belongs to block -4, covering -8 to -6, where truncation would give -3.
        const auto key = std::make_pair(long(std::floor(gx / m_block)), long(std::floor(gy / m_block)));
        const auto found = m_memo.find(key);
        if (found != m_memo.end())
            return found->second;
        return m_memo[key] = average(key.first, key.second);
    }

private:
    QColor average(long kx, long ky) const
    {
        // Lists the pixel indexes whose centres fall in block k, including ones beyond the image.
        // With origin 3, scale 1 and 8-point blocks, block 0 covers 0 to 8 and yields -3 to 4; the
        // three negative ones are later clamped to the edge pixel.
        const auto indexes = [&](long k, double origin, double scale) {
            std::vector<long> result;
            // Two spare indexes on either side absorb rounding; the centre test in the loop
            // decides.
            const long from = long(std::floor((k * m_block - origin) * scale)) - 2;
            const long to = long(std::ceil(((k + 1) * m_block - origin) * scale)) + 2;
            for (long i = from; i <= to; ++i) {
                const double centre = origin + (i + 0.5) / scale;
                // Half-open, so a centre on a border counts in one block only.
                if (centre >= k * m_block && centre < (k + 1) * m_block)
                    result.push_back(i);
            }
            return result;
        };
        const std::vector<long> columns = indexes(kx, m_rect.minX(), m_sx);
        const std::vector<long> rowsUp = indexes(ky, m_rect.minY(), m_sy);
        double sum[4] = {0, 0, 0, 0};
        for (long j : rowsUp) {
            // The index counts up from the bottom edge and QImage rows run down from the top, so
            // it is flipped after clamping.
            const int row = m_source.height() - 1 - int(std::clamp<long>(j, 0, m_source.height() - 1));
            for (long i : columns) {
                const QRgb p = m_source.pixel(int(std::clamp<long>(i, 0, m_source.width() - 1)), row);
                sum[0] += qRed(p);
                sum[1] += qGreen(p);
                sum[2] += qBlue(p);
                sum[3] += qAlpha(p);
            }
        }
        // Not zero here: atPixel asks only for blocks that hold at least the centre of the pixel
        // in question.
        const double n = double(columns.size() * rowsUp.size());
        return QColor(int(std::lround(sum[0] / n)), int(std::lround(sum[1] / n)), int(std::lround(sum[2] / n)),
            int(std::lround(sum[3] / n)));
    }

    QImage m_source;
    Rect m_rect;
    double m_block;
    double m_sx;
    double m_sy;
    std::map<std::pair<long, long>, QColor> m_memo;
};

CaptureAnnotation mosaic(Rect box, double blockSize)
{
    return annotation(AnnotationTool::mosaic, box, AnnotationColor::red, blockSize);
}

class AnnotationMosaicTest : public testing::Test {
protected:
    void SetUp() override { AnnotationRenderer::resetPixelationCache(); }
    void TearDown() override { AnnotationRenderer::resetPixelationCache(); }
};

}  // namespace

TEST_F(AnnotationMosaicTest, BlocksLieOnTheGlobalGridAndHoldTheirAverage)
{
    struct Case {
        const char* name;
        Rect rect;
        int scale;
        double blockSize;
        Rect box;
    };
    const Case cases[] = {
        {"box inside the image", Rect(3, 5, 64, 32), 1, 8, Rect(10, 9, 40, 20)},
        {"whole image, edge blocks repeat the edge pixels", Rect(3, 5, 64, 32), 2, 5, Rect(3, 5, 64, 32)},
        {"box partly outside the image", Rect(3, 5, 64, 32), 1, 6, Rect(-10, 20, 30, 30)},
        {"block size below 2 points uses 2", Rect(-7, 1, 40, 30), 1, 1, Rect(-7, 1, 40, 30)},
        {"several tiles join without seams", Rect(0, 0, 2100, 40), 1, 14, Rect(0, 0, 2100, 40)},
    };
    for (const Case& c : cases) {
        // Starts each case from an empty cache, so that the tile count after the loop belongs to
        // the last case alone.
        AnnotationRenderer::resetPixelationCache();
        const int width = int(c.rect.width()) * c.scale;
        const int height = int(c.rect.height()) * c.scale;
        const Image source = makeImage(width, height, pattern);
        const QImage original = toQImage(source);
        const QImage result = toQImage(AnnotationRenderer::render(source, {mosaic(c.box, c.blockSize)}, c.rect));
        // Blocks below 2 points are drawn as 2, so the oracle must be given the same floor.
        BlockOracle oracle(original, c.rect, std::max(c.blockSize, 2.0));

        const Rect covered = c.box.intersection(c.rect);
        int mismatches = 0;
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                const double gx = c.rect.minX() + (column + 0.5) / c.scale;
                const double gy = c.rect.maxY() - (row + 0.5) / c.scale;
                // A pixel is covered when its centre lies inside both box and image; the others
                // must keep their source colour.
                const QColor expected = covered.contains({gx, gy}) ? oracle.atPixel(column, row)
                                                                   : original.pixelColor(column, row);
                // Only the first five are reported, but the counter rises for each mismatch.
                if (!sameColor(result.pixelColor(column, row), expected) && mismatches++ < 5) {
                    ADD_FAILURE() << c.name << ": pixel " << column << ", " << row << " is "
                                  << result.pixelColor(column, row).name().toStdString() << ", expected "
                                  << expected.name().toStdString();
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << c.name;
    }
    // The last case spans three 1024-pixel cells.
    ASSERT_NE(AnnotationRenderer::pixelationCache(), nullptr);
    // The 2100 pixels split at 1024 and 2048; the height of 40 needs one row.
    EXPECT_EQ(AnnotationRenderer::pixelationCache()->tileCount(), 3u);
}

TEST_F(AnnotationMosaicTest, TilesAreSharedByBlockSizeAndReusedBetweenPasses)
{
    const Rect rect(0, 0, 200, 100);
    const Image source = makeImage(200, 100, pattern);
    const AnnotationRenderer::Annotations two = {mosaic(Rect(10, 10, 30, 30), 8), mosaic(Rect(120, 40, 50, 50), 8)};
    AnnotationRenderer::render(source, two, rect);
    PixelationCache* cache = AnnotationRenderer::pixelationCache();
    ASSERT_NE(cache, nullptr);
    // The boxes span x from 10 to 170 and y from 10 to 90, which gives the 160 by 80 tile at (10,
    // 10).
    EXPECT_EQ(cache->tileCount(), 1u) << "one tile over the union of both boxes";
    // The first mosaic misses and stores the tile, the second finds it. The next pass finds it
    // twice more: 1 + 2 = 3.
    EXPECT_EQ(cache->hitCount(), 1);
    // The tile is cut to the region, keyed by the block size as given.
    EXPECT_TRUE(cache->contains(TileKey {8, 10, 10, 160, 80}));

    AnnotationRenderer::render(source, two, rect);
    EXPECT_EQ(AnnotationRenderer::pixelationCache(), cache);
    EXPECT_EQ(cache->tileCount(), 1u);
    EXPECT_EQ(cache->hitCount(), 3);

    AnnotationRenderer::render(source, {two[0], two[1], mosaic(Rect(50, 50, 10, 10), 1)}, rect);
    EXPECT_EQ(cache->tileCount(), 2u);
    EXPECT_TRUE(cache->contains(TileKey {1, 50, 50, 10, 10}));
}

TEST_F(AnnotationMosaicTest, PassesOverAnotherImageOrRectangleStartAFreshCache)
{
    const Rect rect(0, 0, 60, 40);
    const Image first = makeImage(60, 40, pattern);
    const Image twin = makeImage(60, 40, pattern);
    const AnnotationRenderer::Annotations marks = {mosaic(Rect(5, 5, 20, 20), 6)};

    AnnotationRenderer::render(first, marks, rect);
    ASSERT_NE(AnnotationRenderer::pixelationCache(), nullptr);
    EXPECT_TRUE(AnnotationRenderer::pixelationCache()->isSource(first));

    // Equal pixels, another image object.
    AnnotationRenderer::render(twin, marks, rect);
    ASSERT_NE(AnnotationRenderer::pixelationCache(), nullptr);
    EXPECT_TRUE(AnnotationRenderer::pixelationCache()->isSource(twin));
    EXPECT_EQ(AnnotationRenderer::pixelationCache()->hitCount(), 0);

    // A pass without mosaics still drops a stale cache.
    AnnotationRenderer::render(twin, {annotation(AnnotationTool::redact, Rect(1, 1, 2, 2))}, Rect(0, 0, 60, 41));
    // The rectangle is one point taller, so the cache no longer matches, and without a mosaic no
    // new one is made.
    EXPECT_EQ(AnnotationRenderer::pixelationCache(), nullptr);

    AnnotationRenderer::render(twin, marks, rect);
    AnnotationRenderer::setPixelationBudget(5);
    AnnotationRenderer::resetPixelationCache();
    EXPECT_EQ(AnnotationRenderer::pixelationCache(), nullptr);
    EXPECT_EQ(AnnotationRenderer::pixelationBudget(), 64 * 1024 * 1024);
}

TEST_F(AnnotationMosaicTest, CacheEvictsTheLeastRecentlyUsedTile)
{
    PixelationCache cache(Image(), Rect(0, 0, 1, 1));
    QImage tile(4, 4, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::red);
    // A tile of 4 by 4 pixels at 4 bytes each costs 64 bytes; 256 of them take 16384, far below
    // the 1 MiB budget, so the eviction below comes from the tile count.
    const std::int64_t cost = tile.bytesPerLine() * tile.height();
    const auto key = [](int i) { return TileKey {8, i, 0, 4, 4}; };

    for (int i = 0; i < 256; ++i)
        cache.insert(tile, key(i), 1 << 20);
    ASSERT_EQ(cache.tileCount(), 256u);
    // The lookup is part of the test: it makes tile 0 the most recently used, leaving tile 1 as
    // the one to go.
    ASSERT_NE(cache.lookup(key(0)), nullptr);
    cache.insert(tile, key(256), 1 << 20);
    EXPECT_EQ(cache.tileCount(), 256u);
    EXPECT_TRUE(cache.contains(key(0))) << "just used";
    EXPECT_FALSE(cache.contains(key(1))) << "least recently used";
    EXPECT_TRUE(cache.contains(key(256)));
    EXPECT_EQ(cache.byteCount(), 256 * cost);

    // The byte budget evicts too, and a tile over the whole budget is not kept.
    PixelationCache small(Image(), Rect(0, 0, 1, 1));
    for (int i = 0; i < 4; ++i)
        small.insert(tile, key(i), 3 * cost);
    EXPECT_EQ(small.tileCount(), 3u);
    EXPECT_FALSE(small.contains(key(0)));
    EXPECT_LE(small.byteCount(), 3 * cost);
    small.insert(tile, key(9), cost - 1);
    EXPECT_FALSE(small.contains(key(9)));
}

TEST_F(AnnotationMosaicTest, ATileOverTheBudgetIsDrawnButNotKept)
{
    const Rect rect(0, 0, 60, 40);
    const Image source = makeImage(60, 40, pattern);
    const QImage unlimited = toQImage(AnnotationRenderer::render(source, {mosaic(Rect(0, 0, 60, 40), 6)}, rect));
    AnnotationRenderer::resetPixelationCache();
    // At 4 bytes a pixel the 60 by 40 tile takes 9600 bytes, well over this budget. Set after the
    // reset, which would put the default back.
    AnnotationRenderer::setPixelationBudget(100);
    const QImage limited = toQImage(AnnotationRenderer::render(source, {mosaic(Rect(0, 0, 60, 40), 6)}, rect));
    EXPECT_EQ(limited, unlimited);
    ASSERT_NE(AnnotationRenderer::pixelationCache(), nullptr);
    EXPECT_EQ(AnnotationRenderer::pixelationCache()->tileCount(), 0u);
}

TEST_F(AnnotationMosaicTest, BlocksTooLargeFailTheImageButNotTheOverlay)
{
    const Rect rect(0, 0, 60, 40);
    const Image source = makeImage(60, 40, pattern);
    // 2000-point blocks need more than 1024 pixels of margin around a tile.
    const CaptureAnnotation huge = mosaic(Rect(0, 0, 30, 40), 2000);
    const CaptureAnnotation redact = annotation(AnnotationTool::redact, Rect(40, 10, 10, 10), AnnotationColor::blue);
    try {
        AnnotationRenderer::render(source, {huge, redact}, rect);
        ADD_FAILURE() << "no error";
    } catch (const UserFacingError& error) {
        EXPECT_EQ(error.message(), localizedText(QStringLiteral("马赛克像素块过大，请减小块尺寸或使用实心遮挡。")));
    }

    QImage view(60, 40, QImage::Format_ARGB32_Premultiplied);
    view.fill(Qt::white);
    {
        // The scope ends painting before the pixels are read.
        QPainter painter(&view);
        // Flips the painter so that y points up as in global coordinates: global y = 14.5 lands in
        // row 25, inside the redaction.
        painter.setTransform(QTransform(1, 0, 0, -1, 0, 40));
        AnnotationRenderer::drawOverlay({huge, redact}, painter, source, rect);
    }
    EXPECT_EQ(view.pixelColor(10, 20), QColor(Qt::black)) << "the mosaic keeps its black cover";
    EXPECT_TRUE(sameColor(view.pixelColor(45, 25), AnnotationColors::platformColor(AnnotationColor::blue)))
        << "later annotations still drawn";
    EXPECT_EQ(view.pixelColor(35, 20), QColor(Qt::white));

    // A tile already in the cache is drawn whatever its block size.
    AnnotationRenderer::createPixelationCache(source, rect);
    QImage green(30, 40, QImage::Format_ARGB32_Premultiplied);
    green.fill(Qt::green);
    // The key matches the one the renderer will look for: block size 2000 and the box cut to the
    // image. Green in the result shows that the tile came from the cache, since computing it would
    // have thrown.
    AnnotationRenderer::pixelationCache()->insert(
        green, TileKey {2000, 0, 0, 30, 40}, AnnotationRenderer::pixelationBudget());
    const QImage result = toQImage(AnnotationRenderer::render(source, {huge}, rect));
    EXPECT_EQ(result.pixelColor(10, 20), QColor(Qt::green));
    EXPECT_EQ(result.pixelColor(40, 20), QColor(pattern(40, 20)));
}

TEST_F(AnnotationMosaicTest, RegionsUniteMosaicsOfOneBlockSizeInsideTheClip)
{
    const AnnotationRenderer::Annotations marks = {
        mosaic(Rect(10, 10, 10, 10), 8),
        mosaic(Rect(50, 40, -10, -10), 8),
        mosaic(Rect(0, 0, 5, 5), 12),
        mosaic(Rect(200, 200, 5, 5), 4),
        annotation(AnnotationTool::redact, Rect(0, 0, 100, 100)),
    };
    // The box with negative sides is the same as (40, 30, 10, 10); united with the first it spans
    // 10 to 50 and 10 to 40. The 12-point one loses 2 points to the clip's left side, the 4-point
    // one lies outside it, and the redaction is no mosaic.
    const auto regions = AnnotationRenderer::mosaicRegions(marks, Rect(2, 0, 100, 100));
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions.at(8), Rect(10, 10, 40, 30));
    EXPECT_EQ(regions.at(12), Rect(2, 0, 3, 5));
}
