/*
 * Takes the median width-to-height ratio of the words centred in each line and stops at the first
 * line that reaches the threshold.
 */
#include "platform/tesseract/TextScriptGuess.h"

#include <algorithm>

bool TextScriptGuess::mayHoldCjkLines(const std::vector<QRect>& lines, const std::vector<QRect>& words)
{
    std::vector<double> ratios;
    for (const QRect& line : lines) {
        ratios.clear();
        for (const QRect& word : words) {
            if (word.height() > 0 && line.contains(word.center()))
                ratios.push_back(double(word.width()) / word.height());
        }
        if (ratios.empty())
            continue;
        // With an even count this is the upper middle: ratios 2 and 6 give 6.
        const auto middle = ratios.begin() + std::ptrdiff_t(ratios.size() / 2);
        std::nth_element(ratios.begin(), middle, ratios.end());
        if (*middle >= kUnspacedRunRatio)
            return true;
    }
    return false;
}
