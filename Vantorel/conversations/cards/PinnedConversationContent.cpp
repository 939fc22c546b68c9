/*
 * Prepares the text of a pinned conversation and measures or paints it as an image. make and
 * placeholder bring the text, viewport and reading position into range. Measuring and painting
 * share one document layout and one height check, so both come to the same size and the same
 * refusals. The helpers return failures as source text in a variant; imageSize, renderImage and
 * renderImageAsync turn them into a thrown UserFacingError.
 */
#include "conversations/cards/PinnedConversationContent.h"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "answer-rendering/ConversationAnswerText.h"
#include "answer-rendering/ConversationMathTextObject.h"
#include "answer-rendering/MathImageRenderer.h"
#include "shell/UserFacingError.h"

namespace {

const QString kCannotCreate = QStringLiteral("无法创建会话贴图。");
const QString kTooLong = QStringLiteral("这段会话太长，暂时无法生成为图片。可以先复制文字。");
constexpr double kPlaceholderSideInsetPoints = 32;

double textWidthFor(double width)
{
    // The floor of 1 keeps a width smaller than both margins from giving an empty or negative text
    // width.
    return std::max(width - 2 * PinnedConversationContent::kHorizontalMarginPoints, 1.0);
}

// The text as it is drawn: formulas no wider than the text, laid out `textWidth` wide.
std::unique_ptr<QTextDocument> layoutDocument(AttributedText text, double textWidth)
{
    MathImageRenderer::limitMathAttachmentWidth(text, textWidth);
    std::unique_ptr<QTextDocument> document = text.toDocument();
    // Installed before anything is measured, since the layout asks an object handler for the size
    // of inline objects.
    ConversationMathTextObject::install(document.get());
    document->setTextWidth(textWidth);
    return document;
}

// An empty text takes no height (its document still holds one empty line).
double textHeightOf(const AttributedText& text, QTextDocument& document)
{
    return text.isEmpty() ? 0 : document.documentLayout()->documentSize().height();
}

// The picture height for a text `textHeight` high; the source of the error text when it is
// refused (looked up on the main thread).
std::variant<double, QString> checkedImageHeight(double width, double textHeight)
{
    // The finiteness test is needed for NaN, which would pass a bare comparison with zero.
    if (!std::isfinite(width) || width <= 0)
        return kCannotCreate;
    // Rounded up so that a fraction of the last line is not cut: a text height of 100.2 counts as
    // 101 before the margins.
    const double height = std::max(std::ceil(textHeight) + PinnedConversationContent::kTopMarginPoints
            + PinnedConversationContent::kBottomMarginPoints,
        1.0);
    // A height equal to the limit is refused, while a product equal to the pixel limit still
    // passes. A width of 300 and a height of 1000 count as 1,200,000.
    if (!std::isfinite(height) || height >= PinnedConversationContent::kMaximumImageHeightPoints
        || width * height * 4 > PinnedConversationContent::kMaximumImagePixels)
        return kTooLong;
    return height;
}

// Uses only its arguments and returns errors instead of throwing, so the direct and the worker
// path can share it.
std::variant<QImage, QString> draw(const AttributedText& text, double width)
{
    if (!std::isfinite(width) || width <= 0)
        return kCannotCreate;
    const double textWidth = textWidthFor(width);
    std::unique_ptr<QTextDocument> document = layoutDocument(text, textWidth);
    const std::variant<double, QString> checked = checkedImageHeight(width, textHeightOf(text, *document));
    if (const QString* error = std::get_if<QString>(&checked))
        return *error;
    const double height = std::get<double>(checked);
    using Content = PinnedConversationContent;
    QImage image(
        int(width * Content::kRenderScale), int(height * Content::kRenderScale), QImage::Format_ARGB32_Premultiplied);
    // QImage is null when memory cannot be had or when a pixel dimension truncates to zero.
    if (image.isNull())
        return kCannotCreate;
    // From here the painter works in points, and the image's scale maps them to pixels. It must be
    // set before the painter is opened.
    image.setDevicePixelRatio(Content::kRenderScale);
    // A new QImage has undefined pixels; this also leaves the area outside the rounded corners
    // transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath backdrop;
    backdrop.addRoundedRect(QRectF(0, 0, width, height), Content::kCornerRadiusPoints, Content::kCornerRadiusPoints);
    painter.fillPath(
        backdrop, QColor::fromRgbF(Content::kBackgroundWhite, Content::kBackgroundWhite, Content::kBackgroundWhite, 1));
    // Moves the origin to the text's top left corner, so the clip below starts at 0, 0 and keeps
    // the text out of the margins.
    painter.translate(Content::kHorizontalMarginPoints, Content::kTopMarginPoints);
    const double textHeight = std::max(height - Content::kTopMarginPoints - Content::kBottomMarginPoints, 1.0);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = QRectF(0, 0, textWidth, textHeight);
    painter.setClipRect(context.clip);
    document->documentLayout()->draw(&painter, context);
    // Ends painting before the image is handed on.
    painter.end();
    return image;
}

}  // namespace

PinnedConversationContent PinnedConversationContent::make(
    const AttributedText& text, QSizeF viewportSize, ReadingPosition position)
{
    PinnedConversationContent content;
    content.attributedText = text;
    content.plainText = ConversationAnswerText::plainTextWithMathSources(text);
    content.viewportSize = QSizeF(std::max(viewportSize.width(), 1.0), std::max(viewportSize.height(), 1.0));
    // For a text of 5 characters the position is held to 0 to 4, so 9 becomes 4; an empty text
    // gives 0.
    const qint64 last = std::max<qint64>(text.length() - 1, 0);
    content.readingPosition.firstVisibleCharacter = std::clamp<qint64>(position.firstVisibleCharacter, 0, last);
    // A NaN, infinite or negative offset becomes 0.
    content.readingPosition.firstVisibleLineOffset = std::isfinite(position.firstVisibleLineOffset)
        ? std::max(position.firstVisibleLineOffset, 0.0)
        : 0.0;
    return content;
}

PinnedConversationContent PinnedConversationContent::placeholder(double panelWidth)
{
    const AttributedText text = ConversationAnswerText::makeAnswerText(
        localizedText(QStringLiteral("这条会话还没有回答。")));
    // Passes through make like real content. A panel 300 wide gives a viewport of 268, one of 20
    // gives 1.
    return make(
        text, QSizeF(std::max(panelWidth - kPlaceholderSideInsetPoints, 1.0), kPlaceholderViewportHeightPoints));
}

// Lays out the whole text on each call but paints nothing. It throws for the same widths and
// lengths that painting would refuse.
QSizeF PinnedConversationContent::imageSize(double width) const
{
    if (!std::isfinite(width) || width <= 0)
        throw UserFacingError::localized(kCannotCreate);
    const std::unique_ptr<QTextDocument> document = layoutDocument(attributedText, textWidthFor(width));
    const std::variant<double, QString> checked = checkedImageHeight(width, textHeightOf(attributedText, *document));
    if (const QString* error = std::get_if<QString>(&checked))
        throw UserFacingError::localized(*error);
    return QSizeF(width, std::get<double>(checked));
}

QImage PinnedConversationContent::renderImage(double width) const
{
    std::variant<QImage, QString> result = draw(attributedText, width);
    if (const QString* error = std::get_if<QString>(&result))
        throw UserFacingError::localized(*error);
    return std::get<QImage>(std::move(result));
}

// Run by the worker with no object bound to it, so it cannot touch the content the text came from.
std::variant<QImage, QString> PinnedConversationContent::renderDetached(AttributedText text, double width)
{
    return draw(text, width);
}

QCoro::Task<QImage> PinnedConversationContent::renderImageAsync(double width) const
{
    // An error thrown here is raised inside the coroutine and reaches whoever awaits the task.
    if (!rendersOffMainThread())
        co_return renderImage(width);
    // The text is a value: the worker draws its own copy.
    QFuture<std::variant<QImage, QString>> future = QtConcurrent::run(
        &PinnedConversationContent::renderDetached, attributedText, width);
    // The worker's failure arrives as a value and is turned into an exception only here. Nothing
    // after this point reads the object's members.
    std::variant<QImage, QString> result = co_await future;
    if (const QString* error = std::get_if<QString>(&result))
        throw UserFacingError::localized(*error);
    co_return std::get<QImage>(std::move(result));
}
