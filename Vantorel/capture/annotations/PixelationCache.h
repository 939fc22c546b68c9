#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include <QImage>

#include "capture-core/Geometry.h"
#include "capture-core/Image.h"

// Where a mosaic tile lies: the block size in points and the tile's rectangle in pixels of
// the source image (counted from its bottom-left corner, y up).
struct TileKey {
    double width = 0;
    int x = 0;
    int y = 0;
    int pixelWidth = 0;
    int pixelHeight = 0;

    friend bool operator==(const TileKey&, const TileKey&) = default;
};

template <>
struct std::hash<TileKey> {
    std::size_t operator()(const TileKey& key) const noexcept;
};

// One finished mosaic tile.
struct CachedTile {
    QImage image;
    std::int64_t byteCount = 0;  // bytes per row × rows of `image`
    std::int64_t lastUse = 0;  // the clock value of the last insertion or hit
};

// The pixelated tiles of one source image, the least recently used evicted first once the
// cache holds kMaxTiles tiles or would exceed its byte budget. Main thread only.
class PixelationCache {
public:
    static constexpr std::size_t kMaxTiles = 256;

    PixelationCache(CaptureCore::Image source, CaptureCore::Rect rect);

    // The image whose tiles are held (kept alive by the cache) and where it lies in the
    // drawing's coordinate space.
    const CaptureCore::Image& source() const { return m_source; }
    const CaptureCore::Rect& rect() const { return m_rect; }

    // Whether `image` is the very image this cache was made for (the same pixel buffer),
    // not merely an equal one.
    bool isSource(const CaptureCore::Image& image) const;

    // The tile stored under `key`, marked as just used; null when absent.
    const CachedTile* lookup(const TileKey& key);
    // Stores a tile just made after a missed lookup. A tile larger than `budget` bytes is
    // not stored; otherwise the least recently used tiles leave until it fits.
    void insert(const QImage& tile, const TileKey& key, std::int64_t budget);

    std::size_t tileCount() const { return m_tiles.size(); }
    bool contains(const TileKey& key) const { return m_tiles.count(key) != 0; }
    std::int64_t byteCount() const { return m_byteCount; }
    std::int64_t clock() const { return m_clock; }
    // Lookups that found their tile, for measuring reuse.
    std::int64_t hitCount() const { return m_hitCount; }

private:
    CaptureCore::Image m_source;
    CaptureCore::Rect m_rect;
    std::unordered_map<TileKey, CachedTile> m_tiles;
    std::int64_t m_byteCount = 0;
    std::int64_t m_clock = 0;
    std::int64_t m_hitCount = 0;
};
