/*
 * Stores finished mosaic tiles of one source image and finds them again by block size and pixel
 * rectangle. A counter stands in for time: hits and insertions advance it and stamp the tile, and
 * insert() evicts the lowest stamps first. The byte total must change together with the map, as
 * eviction relies on it.
 */
#include "capture/annotations/PixelationCache.h"

#include <algorithm>

std::size_t std::hash<TileKey>::operator()(const TileKey& key) const noexcept
{
    std::size_t seed = std::hash<double>()(key.width);
    const auto mix = [&seed](int value) {
        seed ^= std::hash<int>()(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    mix(key.x);
    mix(key.y);
    mix(key.pixelWidth);
    mix(key.pixelHeight);
    return seed;
}

PixelationCache::PixelationCache(CaptureCore::Image source, CaptureCore::Rect rect)
    : m_source(std::move(source))
    , m_rect(rect)
{ }

bool PixelationCache::isSource(const CaptureCore::Image& image) const
{
    // The cache holds its source, so the buffer cannot be freed and reused for another
    // image while the cache lives: the same address is the same image.
    return image.constBits() == m_source.constBits() && image.width() == m_source.width()
        && image.height() == m_source.height() && image.bytesPerLine() == m_source.bytesPerLine();
}

const CachedTile* PixelationCache::lookup(const TileKey& key)
{
    const auto it = m_tiles.find(key);
    if (it == m_tiles.end())
        return nullptr;
    ++m_clock;
    ++m_hitCount;
    it->second.lastUse = m_clock;
    // The pointer holds until this tile is evicted or replaced, so it should not be kept across an
    // insert().
    return &it->second;
}

void PixelationCache::insert(const QImage& tile, const TileKey& key, std::int64_t budget)
{
    const std::int64_t cost = static_cast<std::int64_t>(tile.bytesPerLine()) * tile.height();
    // Refused before anything is removed, so an oversized tile does not empty the cache.
    if (cost > budget)
        return;
    // The old tile leaves first, so its bytes are not counted twice and do not push out others.
    if (const auto present = m_tiles.find(key); present != m_tiles.end()) {
        m_byteCount -= present->second.byteCount;
        m_tiles.erase(present);
    }
    // With a budget of 100, 90 bytes held and a new tile of 20, tiles leave until at most 80
    // remain.
    while ((m_tiles.size() >= kMaxTiles || m_byteCount + cost > budget) && !m_tiles.empty()) {
        const auto oldest = std::min_element(m_tiles.begin(), m_tiles.end(),
            [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
        m_byteCount -= oldest->second.byteCount;
        m_tiles.erase(oldest);
    }
    ++m_clock;
    m_tiles[key] = CachedTile {tile, cost, m_clock};
    m_byteCount += cost;
}
