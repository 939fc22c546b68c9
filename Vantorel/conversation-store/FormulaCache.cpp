/*
 * Keeps rendered formula images in least-recently-used order, limited by entry count and total
 * cost. The list holds the entries, newest use first, and the index maps each key to its list
 * position, so both must change together with the cost sum.
 */
#include "conversation-store/FormulaCache.h"

#include "conversation-store/CachedMathImage.h"

FormulaCache& FormulaCache::shared()
{
    static FormulaCache cache;
    return cache;
}

std::shared_ptr<const CachedMathImage> FormulaCache::find(const QString& key)
{
    const auto found = m_index.find(key);
    if (found == m_index.end())
        return nullptr;
    // Splicing moves the node without invalidating its iterator, so the index needs no update.
    m_entries.splice(m_entries.begin(), m_entries, found.value());
    return found.value()->image;
}

void FormulaCache::insert(const QString& key, std::shared_ptr<const CachedMathImage> image, qint64 cost)
{
    if (const auto found = m_index.find(key); found != m_index.end()) {
        m_totalCost -= found.value()->cost;
        m_entries.erase(found.value());
        m_index.erase(found);
    }
    if (cost > kCostLimit)
        return;
    m_entries.push_front(Entry {key, std::move(image), cost});
    m_index.insert(key, m_entries.begin());
    m_totalCost += cost;
    // The new entry alone fits the cost limit, so eviction from the back stops there at the
    // latest.
    while (static_cast<int>(m_entries.size()) > kCountLimit || m_totalCost > kCostLimit) {
        m_totalCost -= m_entries.back().cost;
        m_index.remove(m_entries.back().key);
        m_entries.pop_back();
    }
}

void FormulaCache::clear()
{
    m_entries.clear();
    m_index.clear();
    m_totalCost = 0;
}
