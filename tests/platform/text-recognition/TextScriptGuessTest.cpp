// Whether the layout of an image may hold CJK lines: the words of each line, as the layout cuts
// them, against kUnspacedRunRatio.
#include "platform/tesseract/TextScriptGuess.h"

#include <gtest/gtest.h>

namespace {

// A line at `top`, 16 px high, of words `widths` px wide, 8 px apart from x = 20.
struct Line {
    QRect box;
    std::vector<QRect> words;
};

Line line(int top, const std::vector<int>& widths)
{
    Line made;
    int x = 20;
    for (const int width : widths) {
        made.words.emplace_back(x, top, width, 16);
        x += width + 8;
    }
    made.box = QRect(20, top, x - 28, 16);
    return made;
}

}  // namespace

TEST(TextScriptGuessTest, TellsLinesOfUnspacedRunsFromLinesOfSpacedWords)
{
    struct Case {
        const char* name;
        std::vector<Line> lines;
        bool cjk;
    };
    const Line english = line(10, {30, 22, 61, 18, 40, 35, 27});
    const Line chinese = line(40, {130, 144, 96});
    const Case cases[] = {
        {"no lines", {}, false},
        {"English lines", {english, line(40, {45, 20, 33, 70, 25})}, false},
        {"a Chinese line", {chinese}, true},
        {"a Chinese line under English ones", {english, line(70, {45, 20}), line(100, {150, 120})}, true},
        {"one long address among short words", {line(10, {30, 400, 22, 18})}, false},
        {"a line of one long run", {line(10, {300})}, true},
        {"runs just under the ratio", {line(10, {79, 79, 79})}, false},
        {"runs at the ratio", {line(10, {80, 80, 80})}, true},
    };
    for (const Case& c : cases) {
        std::vector<QRect> lines;
        std::vector<QRect> words;
        for (const Line& l : c.lines) {
            lines.push_back(l.box);
            words.insert(words.end(), l.words.begin(), l.words.end());
        }
        EXPECT_EQ(TextScriptGuess::mayHoldCjkLines(lines, words), c.cjk) << c.name;
    }
}
