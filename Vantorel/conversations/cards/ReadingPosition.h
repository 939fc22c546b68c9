#pragma once

#include <QtGlobal>

class QTextDocument;

// A reader's place in a text, independent of the width it is laid out at: the first character
// of the line at the top of the visible area, and how far that line is scrolled past the top.
// The same place is found again after the text re-wraps, is resized or grows.
struct ReadingPosition {
    qint64 firstVisibleCharacter = 0;
    double firstVisibleLineOffset = 0;

    // The place shown when `document` (as laid out now) is scrolled to `visibleTop`, in
    // document coordinates; (0, 0) for an empty document.
    static ReadingPosition read(QTextDocument* document, double visibleTop);
    // The scroll offset that puts this place at the top: the top of the line holding the
    // character (clamped into the text) plus the offset, which never reaches the next line.
    // 0 for an empty document.
    double scrollOffset(QTextDocument* document) const;

    friend bool operator==(const ReadingPosition&, const ReadingPosition&) = default;
};
