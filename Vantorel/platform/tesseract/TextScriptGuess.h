#pragma once

#include <vector>

#include <QRect>

// A guess, from the layout alone, whether an image may hold lines of Chinese or Japanese text,
// so that a reading starts the engine of a CJK language only when one may be needed. CJK text
// is written without spaces: the layout's "words" in it are the runs between punctuation,
// many times longer than high, while the words of spaced scripts are a few times their
// height. A line counts as CJK-like when the middle of its words' length-to-height ratios
// reaches kUnspacedRunRatio, so that one long word (an address, a German compound) among
// short ones does not make it so. A wrong guess costs time, never the text: a reading that
// guessed Latin starts the CJK engine once the Latin probes read unsurely.
class TextScriptGuess {
public:
    TextScriptGuess() = delete;

    // Measured on 13 to 24 px interface text: Chinese lines 7.6 to 8.7, English and mixed-page
    // Latin lines 2.2 to 2.6.
    static constexpr double kUnspacedRunRatio = 5;

    // Whether some line of `lines` has CJK-like words among `words` (those whose middle lies in
    // it), boxes in the image's pixels.
    static bool mayHoldCjkLines(const std::vector<QRect>& lines, const std::vector<QRect>& words);
};
