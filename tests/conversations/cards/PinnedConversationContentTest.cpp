// The picture of a whole conversation: its size rules, its limits, and drawing a long
// transcript on a worker thread with the same result.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <QImage>

#include "CardTestSupport.h"
#include "TaskResult.h"
#include "conversations/cards/PinnedConversationContent.h"
#include "shell/UserFacingError.h"

namespace {

// Short lines that never wrap: the text height does not depend on the width.
PinnedConversationContent linesContent(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("line %1\n\n").arg(i);
    return PinnedConversationContent::make(CardTestSupport::answerText(text), QSizeF(400, 300));
}

QString errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const UserFacingError& error) {
        return error.message();
    }
    return {};
}

const QString kCannotCreate = localizedText(QStringLiteral("无法创建会话贴图。"));
const QString kTooLong = localizedText(QStringLiteral("这段会话太长，暂时无法生成为图片。可以先复制文字。"));

}  // namespace

TEST(PinnedConversationContentTest, UnusableWidthsCannotBeDrawn)
{
    const PinnedConversationContent content = linesContent(3);
    for (double width : {0.0, -20.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(errorOf([&] { content.renderImage(width); }), kCannotCreate) << width;
        EXPECT_EQ(errorOf([&] { content.imageSize(width); }), kCannotCreate) << width;
    }
}

TEST(PinnedConversationContentTest, EmptyTextIsTheBackdropOnly)
{
    const PinnedConversationContent empty = PinnedConversationContent::make({}, QSizeF(0, -5));
    EXPECT_EQ(empty.viewportSize, QSizeF(1, 1));
    EXPECT_EQ(empty.imageSize(300), QSizeF(300, 36));
    const QImage image = empty.renderImage(300);
    EXPECT_EQ(image.size(), QSize(600, 72));
    EXPECT_EQ(image.devicePixelRatio(), 2);
    // The dark rounded backdrop, transparent outside its corners.
    EXPECT_EQ(image.pixelColor(300, 36).alpha(), 255);
    EXPECT_LT(image.pixelColor(300, 36).red(), 40);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}

TEST(PinnedConversationContentTest, PixelAndHeightLimits)
{
    // The pixel rule at a fixed text height: width × height × 4 may reach 16,000,000.
    const PinnedConversationContent content = linesContent(40);
    const double height = content.imageSize(100).height();
    const double widest = std::floor(PinnedConversationContent::kMaximumImagePixels / (4 * height));
    EXPECT_EQ(content.imageSize(widest), QSizeF(widest, height));
    EXPECT_EQ(errorOf([&] { content.imageSize(widest + 1); }), kTooLong);
    EXPECT_EQ(errorOf([&] { content.renderImage(widest + 1); }), kTooLong);

    // A transcript 32000 points high is refused even where its pixels would fit.
    const PinnedConversationContent tall = linesContent(1400);
    EXPECT_EQ(errorOf([&] { tall.imageSize(40); }), kTooLong);
    // A width of 20 leaves a text width of 1 point; the picture is still made.
    EXPECT_EQ(linesContent(1).imageSize(20).width(), 20);
}

TEST(PinnedConversationContentTest, LongTranscriptIsDrawnOffTheMainThreadAlike)
{
    const PinnedConversationContent content = PinnedConversationContent::make(
        CardTestSupport::answerText(QStringLiteral("word ").repeated(4'500)), QSizeF(400, 300));
    ASSERT_TRUE(content.rendersOffMainThread());
    const QImage onMain = content.renderImage(420);
    const QImage detached = taskResult(content.renderImageAsync(420));
    EXPECT_EQ(detached.size(), onMain.size());
    EXPECT_EQ(detached, onMain);

    // Its errors come back as the same errors.
    EXPECT_EQ(errorOf([&] { taskResult(content.renderImageAsync(std::nan(""))); }), kCannotCreate);
}

TEST(PinnedConversationContentTest, MakeKeepsTheBounds)
{
    const AttributedText text = CardTestSupport::answerText(QStringLiteral("Area $\\pi r^2$ here."));
    const PinnedConversationContent content = PinnedConversationContent::make(text, QSizeF(300, 200), {999, -4});
    EXPECT_EQ(content.readingPosition.firstVisibleCharacter, text.length() - 1);
    EXPECT_EQ(content.readingPosition.firstVisibleLineOffset, 0);
    // The plain text carries the formula's source.
    EXPECT_TRUE(content.plainText.contains(QStringLiteral("$\\pi r^2$")));

    const PinnedConversationContent placeholder = PinnedConversationContent::placeholder(20);
    EXPECT_EQ(placeholder.viewportSize, QSizeF(1, 44));
    EXPECT_EQ(placeholder.plainText.trimmed(), localizedText(QStringLiteral("这条会话还没有回答。")));
}
