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

    // A word in image pixels (y down), in reading order, with the recogniser's confidence in
    // it (0 to 100).
    struct Word {
        QRect box;
        QString text;
        double confidence = 100;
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

    // Lines the recogniser read from borders, icons, empty margins or text cut off at the edge
    // of the selection: a line whose mean word confidence is below kUnsureLineConfidence, and
    // a line clearly smaller than the others (below kSmallLineShare of the median line height)
    // that is either doubtful (below kDoubtfulLineConfidence) or one or two characters long.
    static constexpr double kUnsureLineConfidence = 50;
    static constexpr double kSmallLineShare = 0.8;
    static constexpr double kDoubtfulLineConfidence = 85;
    static constexpr int kStrayLineCharacters = 2;
    // The lines of a reading, in order, without those the recogniser is unsure of.
    static std::vector<std::vector<Word>> withoutUnsureLines(const std::vector<std::vector<Word>>& lines);

    // `text` without the spaces that stand between two Chinese or Japanese characters (Han,
    // kana, CJK punctuation, full-width forms). Spaces next to Latin letters, digits or Hangul
    // stay.
    static QString removingSpacesBetweenCjk(const QString& text);
    static bool isCjkCharacter(char32_t character);
    // Whether two neighbouring words are written with a space between them. The recogniser
    // reads CJK text character by character, punctuation included, so a punctuation mark
    // next to a CJK character is joined to it ("名称: 值", not "名称 : 值"); a CJK character
    // and a Latin word, or two Latin words, stay apart.
    static bool spaceBetween(const QString& left, const QString& right);
};
