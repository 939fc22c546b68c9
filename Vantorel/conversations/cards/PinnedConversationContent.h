#pragma once

#include <variant>

#include <QImage>
#include <QSizeF>
#include <QString>

#include <QCoro/QCoroTask>

#include "answer-rendering/AttributedText.h"
#include "conversations/cards/ReadingPosition.h"

// A rendered conversation carried from the conversation panel to a reading card: a detached
// copy of the transcript's text (styled text is a value, so nothing is shared with the live
// view), its plain text with formula sources, the panel's viewport size and reading position.
struct PinnedConversationContent {
    // Drawing on the main thread stops at this many text characters; longer transcripts are
    // laid out and drawn on a worker thread.
    static constexpr qsizetype kMainThreadRenderCharacters = 20'000;
    // Margins of the rendered picture, in points.
    static constexpr double kHorizontalMarginPoints = 16;
    static constexpr double kTopMarginPoints = 22;
    static constexpr double kBottomMarginPoints = 14;
    static constexpr double kCornerRadiusPoints = 10;
    static constexpr double kBackgroundWhite = 0.12;
    static constexpr double kRenderScale = 2;
    // A picture is refused from this height on, or above this many pixels at twice the size.
    static constexpr double kMaximumImageHeightPoints = 32'000;
    static constexpr double kMaximumImagePixels = 16'000'000;
    // The placeholder viewport height of a card for a conversation without a transcript.
    static constexpr double kPlaceholderViewportHeightPoints = 44;

    AttributedText attributedText;
    QString plainText;
    QSizeF viewportSize {1, 1};
    ReadingPosition readingPosition;

    // `text` with its plain form; the viewport at least 1 × 1, the position clamped into the
    // text and the offset never negative.
    static PinnedConversationContent make(
        const AttributedText& text, QSizeF viewportSize, ReadingPosition position = {});
    // The card content of a conversation that has no answer yet.
    static PinnedConversationContent placeholder(double panelWidth);

    // The picture size, in points, of the text laid out `width` points wide (margins
    // included); throws UserFacingError when the width is unusable or the picture would be too large.
    QSizeF imageSize(double width) const;
    // The conversation drawn `width` points wide on its dark rounded backdrop, at twice the
    // point size; throws UserFacingError like imageSize().
    QImage renderImage(double width) const;
    // The same; a long transcript is drawn on a worker thread.
    QCoro::Task<QImage> renderImageAsync(double width) const;
    bool rendersOffMainThread() const { return attributedText.length() > kMainThreadRenderCharacters; }

    // The outcome of a drawing made away from the main thread: the picture, or the source of
    // its error text.
    static std::variant<QImage, QString> renderDetached(AttributedText text, double width);
};
