/*
 * Picks a weight for emphasised text from those the font's family really has. The font is resolved
 * to a family, the family's sorted upright weights come from a cache shared under a mutex, and the
 * choice is made from that list.
 */
#include "platform/InstalledFontWeight.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

namespace InstalledFontWeight {

namespace {

// The upright weights of `family`'s faces, ascending. Answers are rendered over and over, so
// each family is asked once.
QList<int> uprightWeights(const QString& family)
{
    static QMutex mutex;
    static QHash<QString, QList<int>> known;
    // Held through both the query and the insert, so threads asking for the same new family do not
    // query it twice. An empty list is cached too.
    QMutexLocker lock(&mutex);
    const auto found = known.constFind(family);
    if (found != known.constEnd())
        return *found;
    QList<int> weights;
    for (const QString& style : QFontDatabase::styles(family)) {
        if (QFontDatabase::italic(family, style))
            continue;
        const int weight = QFontDatabase::weight(family, style);
        if (weight > 0 && !weights.contains(weight))
            weights.append(weight);
    }
    std::sort(weights.begin(), weights.end());
    known.insert(family, weights);
    return weights;
}

}  // namespace

QFont::Weight emphasis(const QFont& font, QFont::Weight wanted)
{
    if (wanted <= QFont::Normal)
        return wanted;
    // QFontInfo names the family actually matched, which can differ from the requested one when
    // that is not installed.
    const QList<int> weights = uprightWeights(QFontInfo(font).family());
    if (weights.contains(int(wanted)))
        return wanted;
    // The list is ascending, so the first hit is the lightest: with faces 400 and 700, a wanted
    // 500 gives 700.
    const auto heavier = std::find_if(weights.cbegin(), weights.cend(), [wanted](int w) { return w >= int(wanted); });
    if (heavier != weights.cend())
        return QFont::Weight(*heavier);
    // Nothing reaches the wanted weight: with faces 400 and 600, a wanted 700 gives 600.
    if (!weights.isEmpty() && weights.last() > int(QFont::Normal))
        return QFont::Weight(weights.last());
    return QFont::Bold;
}

}  // namespace InstalledFontWeight
