/*
 * Keeps rendered formulas by key, and separately the keys that were refused, each in a list
 * ordered from most to least recently used with a hash from key to list position. Lookups move
 * their hit to the front, so they change state too, and the limits are enforced from the back.
 */
#include "answer-rendering/FormulaCache.h"

#include "answer-rendering/CachedMathImage.h"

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
    // Splicing moves the node itself, so the iterator held in the index stays valid.
    m_entries.splice(m_entries.begin(), m_entries, found.value());
    return found.value()->image;
}

void FormulaCache::insert(const QString& key, std::shared_ptr<const CachedMathImage> image, qint64 cost)
{
    if (const auto refused = m_refusalIndex.find(key); refused != m_refusalIndex.end()) {
        m_refusals.erase(refused.value());
        m_refusalIndex.erase(refused);
    }
    // The old entry and its cost go first, so a replaced key is not counted twice; an image too
    // costly to store still removes its predecessor.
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
    while (static_cast<int>(m_entries.size()) > kCountLimit || m_totalCost > kCostLimit) {
        m_totalCost -= m_entries.back().cost;
        // The index entry goes before the node, which owns the key being read.
        m_index.remove(m_entries.back().key);
        m_entries.pop_back();
    }
}

void FormulaCache::refuse(const QString& key)
{
    if (m_refusalIndex.contains(key)) {
        // Called for its side effect of moving the key to the front.
        isRefused(key);
        return;
    }
    m_refusals.push_front(key);
    m_refusalIndex.insert(key, m_refusals.begin());
    while (static_cast<int>(m_refusals.size()) > kRefusalLimit) {
        m_refusalIndex.remove(m_refusals.back());
        m_refusals.pop_back();
    }
}

bool FormulaCache::isRefused(const QString& key)
{
    const auto found = m_refusalIndex.find(key);
    if (found == m_refusalIndex.end())
        return false;
    m_refusals.splice(m_refusals.begin(), m_refusals, found.value());
    return true;
}

void FormulaCache::clear()
{
    m_refusals.clear();
    m_refusalIndex.clear();
    m_entries.clear();
    m_index.clear();
    m_totalCost = 0;
}
