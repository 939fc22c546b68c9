/*
 * Groups recognised pieces into rows by comparing the vertical midpoints of their boxes. Pointers
 * to the caller's pieces are sorted from the highest midpoint down, then a single pass either adds
 * each piece to the latest row or opens a new one. Each row is finally ordered by left edge and
 * joined into one string, so empty input gives an empty result.
 */
#include "capture-core/TextRows.h"

#include <algorithm>
#include <cmath>

namespace CaptureCore {

namespace {

double verticalMidpoint(const Rect& box)
{
    return box.minY() + box.height() / 2;
}

}  // namespace

std::vector<std::string> TextRows::rows(const std::vector<Piece>& pieces)
{
    std::vector<const Piece*> sorted;
    sorted.reserve(pieces.size());
    for (const Piece& piece : pieces)
        sorted.push_back(&piece);
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const Piece* a, const Piece* b) { return verticalMidpoint(a->box) > verticalMidpoint(b->box); });

    // Each row is compared through its first piece only, so a line drifting downwards
    // cannot pull in the line below it.
    std::vector<std::vector<const Piece*>> grouped;
    for (const Piece* piece : sorted) {
        if (!grouped.empty()) {
            const Piece* reference = grouped.back().front();
            const double difference = std::abs(verticalMidpoint(piece->box) - verticalMidpoint(reference->box));
            const double smallerHeight = std::min(piece->box.height(), reference->box.height());
            // The shorter box sets the tolerance: heights 20 and 12 allow a midpoint difference
            // below 6, so 5 joins the row and 6 starts another. A box of zero height always starts
            // its own row.
            if (difference < smallerHeight / 2) {
                grouped.back().push_back(piece);
                continue;
            }
        }
        grouped.push_back({piece});
    }

    std::vector<std::string> result;
    result.reserve(grouped.size());
    for (auto& row : grouped) {
        std::stable_sort(
            row.begin(), row.end(), [](const Piece* a, const Piece* b) { return a->box.minX() < b->box.minX(); });
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0)
                line += kSeparator;
            line += row[i]->text;
        }
        result.push_back(std::move(line));
    }
    return result;
}

}  // namespace CaptureCore
