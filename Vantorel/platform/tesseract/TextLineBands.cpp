/*
 * Sorts the line boxes by top edge, merges those whose rows overlap, and cuts the image midway
 * between neighbours. Sorting comes first because each line is compared only with the last band.
 */
#include "platform/tesseract/TextLineBands.h"

#include <algorithm>

std::vector<TextLineBands::Band> TextLineBands::bands(std::vector<QRect> lines, int imageHeight)
{
    std::erase_if(lines, [](const QRect& line) { return line.isEmpty(); });
    std::sort(lines.begin(), lines.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
    std::vector<Band> bands;
    for (const QRect& line : lines) {
        // A band of rows 10 to 19 ends at 20, so a line starting at 19 joins it and one starting
        // at 20 does not.
        if (!bands.empty() && line.top() < bands.back().lines.top() + bands.back().lines.height())
            bands.back().lines |= line;
        else
            bands.push_back({0, 0, line});
    }
    // Neighbours part halfway between the bottom of one's lines and the top of the next's.
    auto parting = [&](std::size_t below) {
        const QRect& above = bands[below - 1].lines;
        return std::clamp((above.top() + above.height() + bands[below].lines.top()) / 2, 0, imageHeight);
    };
    for (std::size_t i = 0; i < bands.size(); ++i) {
        bands[i].top = i == 0 ? 0 : parting(i);
        bands[i].bottom = i + 1 == bands.size() ? imageHeight : parting(i + 1);
        bands[i].bottom = std::max(bands[i].bottom, bands[i].top);
    }
    return bands;
}
