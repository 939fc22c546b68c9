#pragma once

#include <list>
#include <memory>

#include <QHash>
#include <QString>

class CachedMathImage;

// The process-wide cache of typeset formulas: at most 128 entries and 8 MiB of bitmap bytes,
// dropping the least recently used first. Not locked itself: renderMathImage reaches it only
// under the formula lock.
class FormulaCache {
public:
    static constexpr int kCountLimit = 128;
    static constexpr qint64 kCostLimit = 8'388'608;

    static FormulaCache& shared();

    std::shared_ptr<const CachedMathImage> find(const QString& key);
    void insert(const QString& key, std::shared_ptr<const CachedMathImage> image, qint64 cost);
    void clear();
    int count() const { return static_cast<int>(m_entries.size()); }
    qint64 totalCost() const { return m_totalCost; }

private:
    struct Entry {
        QString key;
        std::shared_ptr<const CachedMathImage> image;
        qint64 cost = 0;
    };
    // Most recently used first.
    std::list<Entry> m_entries;
    QHash<QString, std::list<Entry>::iterator> m_index;
    qint64 m_totalCost = 0;
};
