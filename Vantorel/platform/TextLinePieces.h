#pragma once

#include <vector>

#include <QList>
#include <QRect>
#include <QString>

// Turns the words the recogniser read on one text line into the pieces the application sees:
// a line is cut where a gap between two words is wide enough to part columns or table cells
// (the way the text recogniser of the desktop model reports them as separate observations),
// and the words of a piece are joined by one space, except between two Chinese or Japanese
// characters, which never have a space between them.
class TextLinePieces {
public:
    TextLinePieces() = delete;

    // A word in image pixels (y down), in reading order.
    struct Word {
        QRect box;
        QString text;
    };
    struct Piece {
        QRect box;
        QString text;
    };

    // A gap wider than this many times the line's median word height parts two pieces.
    static constexpr double kPieceGapToWordHeight = 1.5;

    // The pieces of one line, left to right. Words without text are left out; no words give
    // no pieces.
    static std::vector<Piece> pieces(const std::vector<Word>& words);

    // `text` without the spaces that stand between two Chinese or Japanese characters (Han,
    // kana, CJK punctuation, full-width forms). Spaces next to Latin letters, digits or Hangul
    // stay.
    static QString removingSpacesBetweenCjk(const QString& text);
    static bool isCjkCharacter(char32_t character);
};
