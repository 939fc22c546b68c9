#pragma once

#include <list>
#include <memory>

#include <QHash>
#include <QString>

class CachedMathImage;

// The process-wide cache of typeset formulas: at most 128 entries and 8 MiB of bitmap bytes,
// dropping the least recently used first. Beside them it remembers the formulas the typesetter
// refused (at most 1,024 keys, least recently used dropped first), so that a formula that cannot
// be typeset, or runs out of its work budget, costs that work once and not on every update of a
// streamed answer. Not locked itself: renderMathImage reaches it only under the formula lock.
class FormulaCache {
public:
    static constexpr int kCountLimit = 128;
    static constexpr qint64 kCostLimit = 8'388'608;
    static constexpr int kRefusalLimit = 1'024;

    static FormulaCache& shared();

    std::shared_ptr<const CachedMathImage> find(const QString& key);
    void insert(const QString& key, std::shared_ptr<const CachedMathImage> image, qint64 cost);
    // A refused formula: insert() of the same key later takes it back.
    void refuse(const QString& key);
    bool isRefused(const QString& key);
    void clear();
    int count() const { return static_cast<int>(m_entries.size()); }
    int refusalCount() const { return static_cast<int>(m_refusals.size()); }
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
    // Refused keys, most recently refused or asked for first.
    std::list<QString> m_refusals;
    QHash<QString, std::list<QString>::iterator> m_refusalIndex;
};
