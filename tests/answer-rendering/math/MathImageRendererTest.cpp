// Formula images: the acceptance check, the cache (keys, hits, refusals remembered),
// the size limits, the attachment's bounds, archive, copies, equality and the width cap.
#include <gtest/gtest.h>

#include <cmath>

#include "answer-rendering/AttributedText.h"
#include "answer-rendering/CachedMathImage.h"
#include "answer-rendering/ConversationMathAttachment.h"
#include "answer-rendering/FormulaCache.h"
#include "answer-rendering/MathImageRenderer.h"

namespace {

using Renderer = MathImageRenderer;

// Most limits are tested from both sides: 32 nested braces pass and 33 fail, 128 commands pass and
// 129 fail, 4,096 characters pass and 4,097 fail. Matching counts of braces are not enough, as
// "}{" shows, and an escaped brace needs no partner.
TEST(MathImageRendererTest, AcceptsOnlyShortBalancedPrintableLatex)
{
    struct Case {
        QString latex;
        bool accepted;
    };
    const Case cases[] = {
        {QStringLiteral("x^2"), true},
        {QStringLiteral("   \t\n "), false},
        {QStringLiteral(""), false},
        {QString::fromUtf8("\xce\xb1 + 1"), false},  // a Greek letter typed directly
        {QStringLiteral("\\frac{a}{b"), false},
        {QStringLiteral("}{"), false},
        {QString(33, u'{') + QString(33, u'}'), false},
        {QString(32, u'{') + QString(32, u'}'), true},
        {QStringLiteral("x\\"), false},
        {QStringLiteral("\\{"), true},
        {QStringLiteral("\\}"), true},
        {QStringLiteral("a\\\\b"), true},
        {QStringLiteral("\\,").repeated(128), true},
        {QStringLiteral("\\,").repeated(129), false},
        {QStringLiteral("\\\\").repeated(128), true},  // a doubled backslash counts once
        {QString(4'096, u'x'), true},
        {QString(4'097, u'x'), false},
        {QStringLiteral("a\u0007b"), false},
    };
    for (const Case& c : cases) {
        // Cut to 40 characters, so that a failing row of 4,097 letters does not fill the log.
        SCOPED_TRACE(c.latex.left(40).toStdString());
        EXPECT_EQ(Renderer::isRenderableLatex(c.latex), c.accepted);
    }
}

// Passes the work on to the real typesetter and counts how often it is asked, which tells a cache
// hit from a fresh typesetting.
struct CountingTypesetter {
    int calls = 0;
    Renderer::Typesetter typesetter()
    {
        // The function holds a pointer to this counter, so the counter has to outlive every use of
        // it.
        return [this](const QString& latex, MathMode mode, double size) {
            ++calls;
            return MathTypesetter::typeset(latex, mode, size);
        };
    }
};

// A typesetter that ignores the LaTeX and reports the given size, so a limit can be tested without
// finding a formula that reaches it. The three numbers are captured by value, so the function may
// outlive this call.
Renderer::Typesetter fixedSize(double width, double ascent, double descent)
{
    return [=](const QString&, MathMode, double) -> MathTypesetResult {
        return MathFormula(width, ascent, descent, 3, {});
    };
}

// The cache is shared by the whole process. Clearing it on both sides of a test keeps images and
// remembered refusals from answering another test's requests and upsetting its counts.
class MathImageRendererCacheTest : public ::testing::Test {
protected:
    void SetUp() override { FormulaCache::shared().clear(); }
    void TearDown() override { FormulaCache::shared().clear(); }
};

TEST_F(MathImageRendererCacheTest, IdenticalLatexSharesAnEntryPerStyle)
{
    CountingTypesetter counter;
    const auto first = Renderer::renderMathImage(
        QStringLiteral("a+b"), QStringLiteral("$a+b$"), false, counter.typesetter());
    // Same LaTeX and style, different delimiters: the delimiters are not part of the key, so this
    // is a hit and the count of calls stays at 1.
    const auto again = Renderer::renderMathImage(
        QStringLiteral("a+b"), QStringLiteral("\\(a+b\\)"), false, counter.typesetter());
    ASSERT_TRUE(first && again);
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(FormulaCache::shared().count(), 1);
    // The source is the caller's, the image the cache's.
    EXPECT_EQ(again->source(), QStringLiteral("\\(a+b\\)"));
    EXPECT_TRUE(again->image() == first->image());
    // Display style has a key of its own, so the same LaTeX is typeset a second time and kept as a
    // second entry.
    const auto display = Renderer::renderMathImage(
        QStringLiteral("a+b"), QStringLiteral("$$a+b$$"), true, counter.typesetter());
    ASSERT_TRUE(display);
    EXPECT_EQ(counter.calls, 2);
    EXPECT_EQ(FormulaCache::shared().count(), 2);
    // The key is the LaTeX untrimmed.
    Renderer::renderMathImage(QStringLiteral(" a+b"), QStringLiteral("$ a+b$"), false, counter.typesetter());
    EXPECT_EQ(counter.calls, 3);
    // The style goes in front and the leading space stays, so " x" and "x" have different keys.
    EXPECT_EQ(Renderer::cacheKey(QStringLiteral(" x"), true), QStringLiteral("display: x"));
    EXPECT_EQ(Renderer::cacheKey(QStringLiteral("x"), false), QStringLiteral("inline:x"));
}

TEST_F(MathImageRendererCacheTest, ARefusedFormulaIsRememberedAndNeverTypesetAgain)
{
    // A refusal costs the typesetter's work once: a streamed answer renders its open end again
    // on every piece, and a formula that took seconds to refuse would stall every one of them.
    struct Case {
        const char* name;
        // Left empty, it means the real typesetter, which then fails on the unknown command by
        // itself.
        Renderer::Typesetter typesetter;
    };
    const Case cases[] = {
        {"an error", {}},
        {"too large", fixedSize(9'000, 5, 5)},
        {"a negative descent", fixedSize(10, 5, -1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormulaCache::shared().clear();
        int calls = 0;
        // Counts the call before passing it on. It refers to the loop's locals, so it is good for
        // this round only.
        const Renderer::Typesetter counted = [&](const QString& latex, MathMode mode, double size) {
            ++calls;
            return c.typesetter ? c.typesetter(latex, mode, size) : MathTypesetter::typeset(latex, mode, size);
        };
        // One LaTeX serves all three cases, because the fixed-size typesetters do not look at it.
        // That is also why the cache is cleared in each round: an earlier refusal would answer for
        // the next case.
        const QString latex = QStringLiteral("\\nosuchcommand");
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(Renderer::renderMathImage(latex, QStringLiteral("$x$"), false, counted));
        // Three requests, one call: the first leaves the refusal behind and the other two are
        // turned away by it.
        EXPECT_EQ(calls, 1);
        // A refusal is no cache entry; the two are counted apart.
        EXPECT_EQ(FormulaCache::shared().count(), 0);
        EXPECT_EQ(FormulaCache::shared().refusalCount(), 1);
        // The other style is a formula of its own.
        EXPECT_FALSE(Renderer::renderMathImage(latex, QStringLiteral("$$x$$"), true, counted));
        EXPECT_EQ(calls, 2);
    }
    // Rejected before typesetting, and not remembered: bad LaTeX, or a source over 4,112 bytes.
    FormulaCache::shared().clear();
    CountingTypesetter counter;
    EXPECT_FALSE(Renderer::renderMathImage(QStringLiteral("{"), QStringLiteral("${$"), false, counter.typesetter()));
    EXPECT_FALSE(Renderer::renderMathImage(QStringLiteral("x"), QString(4'113, u'x'), false, counter.typesetter()));
    EXPECT_TRUE(Renderer::renderMathImage(QStringLiteral("x"), QString(4'112, u'x'), false, counter.typesetter()));
    // Of the three requests just the last reaches the typesetter: 4,112 bytes of source pass and
    // 4,113 do not. Neither early rejection leaves a refusal.
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(FormulaCache::shared().refusalCount(), 0);
    // The refusals are bounded, the oldest dropped first.
    for (int i = 0; i <= FormulaCache::kRefusalLimit; ++i)
        FormulaCache::shared().refuse(QStringLiteral("inline:%1").arg(i));
    // The loop runs up to and including the limit, so it adds one key too many. The first, number
    // 0, has to make room and number 1 is then the oldest left.
    EXPECT_EQ(FormulaCache::shared().refusalCount(), FormulaCache::kRefusalLimit);
    EXPECT_FALSE(FormulaCache::shared().isRefused(QStringLiteral("inline:0")));
    EXPECT_TRUE(FormulaCache::shared().isRefused(QStringLiteral("inline:1")));
}

TEST_F(MathImageRendererCacheTest, SizeLimitsRejectHugeFormulas)
{
    struct Case {
        double width;
        double ascent;
        double descent;
        bool accepted;
    };
    // The rejected sizes each pass one limit alone: 9,000 × 10 is 90,000 square points and 10 ×
    // 2,100 is 21,000, both well under the area limit, while 600 × 500 is within the width and
    // height limits.
    const Case cases[] = {
        {9'000, 5, 5, false},  // wider than 8,192 points
        {10, 2'050, 50, false},  // taller than 2,048 points
        {600, 400, 100, false},  // 300,000 square points
        {512, 500, 12, true},  // exactly 262,144 square points
        {0, 5, 5, false},
        {10, 0, 0, false},
        {std::nan(""), 5, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        // All rows use the same LaTeX, so a result remembered from the row before would be
        // returned without asking this row's typesetter.
        FormulaCache::shared().clear();
        const auto attachment = Renderer::renderMathImage(
            QStringLiteral("x"), QStringLiteral("$x$"), false, fixedSize(c.width, c.ascent, c.descent));
        EXPECT_EQ(attachment.has_value(), c.accepted);
        EXPECT_EQ(FormulaCache::shared().count(), c.accepted ? 1 : 0);
        if (attachment) {
            EXPECT_EQ(attachment->naturalSize(), QSizeF(c.width, c.ascent + c.descent));
            // The cost is 16 bytes per square point, which is four pixels of four bytes each at
            // twice the point size. The accepted row costs 512 × 512 × 16 = 4,194,304 bytes.
            EXPECT_EQ(FormulaCache::shared().totalCost(), static_cast<qint64>(c.width * (c.ascent + c.descent) * 16));
        }
    }
}

TEST_F(MathImageRendererCacheTest, CacheKeepsItsCountAndCostLimits)
{
    // Each image costs 10 × 10 × 16 = 1,600 bytes, 224,000 for all 140, so it is the count limit
    // and not the cost limit that drops entries here.
    for (int i = 0; i < 140; ++i)
        Renderer::renderMathImage(QStringLiteral("x_{%1}").arg(i), QStringLiteral("$x$"), false, fixedSize(10, 5, 5));
    EXPECT_EQ(FormulaCache::shared().count(), FormulaCache::kCountLimit);
    FormulaCache::shared().clear();
    // Each 4 MiB at most (the area limit); three of them pass 8 MiB.
    for (int i = 0; i < 3; ++i)
        Renderer::renderMathImage(
            QStringLiteral("y_{%1}").arg(i), QStringLiteral("$y$"), false, fixedSize(512, 500, 12));
    EXPECT_LE(FormulaCache::shared().totalCost(), FormulaCache::kCostLimit);
    // Two images of 4 MiB fill the cost limit exactly and may stay; the third would make 12 MiB,
    // so one has to go.
    EXPECT_EQ(FormulaCache::shared().count(), 2);
}

TEST_F(MathImageRendererCacheTest, RenderedImageIsTwiceThePointSizeInLightGrey)
{
    const auto attachment = Renderer::renderMathImage(
        QStringLiteral("\\frac{a}{b}"), QStringLiteral("$\\frac{a}{b}$"), true);
    ASSERT_TRUE(attachment);
    const QImage& image = attachment->image();
    EXPECT_EQ(image.devicePixelRatio(), 2);
    // A part of a pixel is rounded up, so the edge of the formula is not cut off: a width of 10.3
    // points needs 20.6 pixels and gets 21.
    EXPECT_EQ(image.width(), static_cast<int>(std::ceil(attachment->naturalSize().width() * 2)));
    EXPECT_EQ(image.height(), static_cast<int>(std::ceil(attachment->naturalSize().height() * 2)));
    EXPECT_GT(attachment->descent(), 0);
    // The origin lies on the baseline, so a negative y puts the image's lower edge below it by the
    // descent.
    EXPECT_EQ(attachment->bounds().y(), -attachment->descent());
    EXPECT_EQ(image.text(QStringLiteral("Description")), QStringLiteral("$\\frac{a}{b}$"));
    // Looks for the colour of the strokes. Pixels that are not fully opaque, such as the
    // background and smoothed edges, are passed over, and the highest red left should be 0.92 ×
    // 255 = 234.6, rounded to 235, give or take one.
    int brightest = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 255)
                brightest = std::max(brightest, pixel.red());
        }
    }
    EXPECT_NEAR(brightest, qRound(0.92 * 255), 1);
}

// Builds an attachment straight from its numbers, without typesetter or cache. Its image is null,
// and leaving out the cap means no cap.
ConversationMathAttachment attachment(double width, double height, double descent, std::optional<double> cap = {})
{
    return ConversationMathAttachment(
        QStringLiteral("$x$"), QStringLiteral("x"), false, QSizeF(width, height), descent, cap, QImage());
}

TEST(ConversationMathAttachmentTest, BoundsShrinkToTheLineAndCapAndNeverGrow)
{
    const ConversationMathAttachment wide = attachment(400, 40, 10);
    // The container leaves 300 − 2 × 5 = 290, less than the line's 300. The scale is 290 / 400 =
    // 0.725, and height and descent shrink with it, to 29 and 7.25.
    const QRectF inContainer = wide.layoutBounds(300, 5, 300);
    EXPECT_DOUBLE_EQ(inContainer.width(), 290);
    EXPECT_DOUBLE_EQ(inContainer.height(), 40 * 0.725);
    EXPECT_DOUBLE_EQ(inContainer.y(), -10 * 0.725);
    // The narrower of container and line fragment; unusable widths are ignored.
    EXPECT_DOUBLE_EQ(wide.layoutBounds(300, 5, 250).width(), 250);
    // A NaN container and a negative line width are both unusable, so no limit remains and the
    // natural width of 400 stands.
    EXPECT_DOUBLE_EQ(wide.layoutBounds(std::nan(""), 5, -3).width(), 400);
    EXPECT_DOUBLE_EQ(wide.layoutBounds(8, 5, std::nullopt).width(), 400);  // 8 − 2 × 5 is not above 0

    const ConversationMathAttachment capped = attachment(400, 40, 10, 200);
    // The cap of 200 halves the natural width, so the height goes from 40 to 20 and y from -10 to
    // -5.
    EXPECT_EQ(capped.bounds(), QRectF(0, -5, 200, 20));
    // A cap is an upper limit: the line of 150 is narrower and wins.
    EXPECT_EQ(capped.layoutBounds(std::nullopt, 0, 150).width(), 150);

    // Narrower than one point, and still neither widened to a minimum nor stretched to the 300
    // available.
    const ConversationMathAttachment tiny = attachment(0.5, 2, 1);
    EXPECT_EQ(tiny.bounds(), QRectF(0, -1, 0.5, 2));
    EXPECT_EQ(tiny.layoutBounds(300, 0, 300).width(), 0.5);
}

TEST(ConversationMathAttachmentTest, ArchiveRoundTripKeepsEveryField)
{
    QImage image(20, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    // No field has a default-looking value: display is on, the descent is a fraction and a cap is
    // set, so a field lost in the archive shows up in the comparison.
    const ConversationMathAttachment original(
        QStringLiteral("$$y$$"), QStringLiteral("y"), true, QSizeF(10, 5), 1.5, 7, image);
    const auto decoded = ConversationMathAttachment::decode(original.encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, original);
    // The cap and the pixels are also checked on their own, so the test does not rest on what the
    // equality operator takes in.
    EXPECT_EQ(decoded->maximumWidth(), 7);
    EXPECT_EQ(decoded->image().size(), image.size());
    EXPECT_EQ(decoded->image().pixelColor(3, 3), QColor(Qt::red));

    const ConversationMathAttachment uncapped = attachment(10, 5, 1);
    const auto back = ConversationMathAttachment::decode(uncapped.encode());
    ASSERT_TRUE(back);
    // A missing cap has to come back as missing and not as a cap of 0.
    EXPECT_FALSE(back->maximumWidth().has_value());
    EXPECT_EQ(*back, uncapped);

    // Invalid size or descent, or not an archive at all: no object.
    EXPECT_FALSE(ConversationMathAttachment::decode(attachment(0, 5, 1).encode()));
    // Encoding writes the unusable values as they are; it is decoding that refuses them.
    EXPECT_FALSE(ConversationMathAttachment::decode(attachment(10, std::nan(""), 1).encode()));
    EXPECT_FALSE(ConversationMathAttachment::decode(attachment(10, 5, -1).encode()));
    EXPECT_FALSE(ConversationMathAttachment::decode(QByteArray("not an archive")));
    // An archive that begins well but is cut short is refused too, not half filled in.
    EXPECT_FALSE(ConversationMathAttachment::decode(uncapped.encode().left(30)));
}

TEST(ConversationMathAttachmentTest, EqualityAndHashCoverTheCapAndBounds)
{
    const ConversationMathAttachment a = attachment(100, 20, 4);
    EXPECT_EQ(a, attachment(100, 20, 4));
    // Equal attachments must have equal hashes under the same seed, or hashed containers would not
    // find them.
    EXPECT_EQ(qHash(a, 0), qHash(attachment(100, 20, 4), 0));
    EXPECT_NE(a.copy(50), a.copy(60));
    EXPECT_NE(a.copy(50), a);
    EXPECT_NE(a, attachment(100, 20, 5));
    // A copy keeps every field, the cap included; an image appears of the natural size.
    const ConversationMathAttachment copy = a.copy(50);
    // Copying with the cap it already has changes nothing, so the copy equals its origin.
    EXPECT_EQ(copy.copy(copy.maximumWidth()), copy);
    EXPECT_EQ(copy.source(), a.source());
    EXPECT_EQ(copy.bounds().width(), 50);
    EXPECT_FALSE(copy.image().isNull());
    // The cap of 50 narrows the bounds but not the image, which keeps the natural 100 × 20. The
    // attachment was built with a null image, so this one was made on the way.
    EXPECT_EQ(copy.image().deviceIndependentSize(), QSizeF(100, 20));
}

TEST(ConversationMathAttachmentTest, LimitingWidthReplacesOnlyFormulaAttachments)
{
    AttributedText text;
    TextAttributes plain;
    text.append(QStringLiteral("area "), plain);
    TextAttributes formula = plain;
    formula.attachment = attachment(400, 40, 10, 300);
    formula.mathSource = QStringLiteral("$x$");
    text.append(QString(QChar(0xFFFC)), formula);

    // Works on a copy, so that the original is there to compare the untouched run with.
    AttributedText limited = text;
    Renderer::limitMathAttachmentWidth(limited, 100);
    ASSERT_EQ(limited.runs().size(), 2);
    EXPECT_EQ(limited.runs().at(0), text.runs().at(0));
    EXPECT_EQ(limited.runs().at(1).attributes.attachment->maximumWidth(), 100);
    // The new limit takes the place of the cap of 300, and the bounds follow it at once: 400
    // points wide by nature, now 100.
    EXPECT_EQ(limited.runs().at(1).attributes.attachment->bounds().width(), 100);

    AttributedText unchanged = text;
    // NaN and, below, 0 are no usable widths: the call leaves the cap of 300 in place and does not
    // remove it.
    Renderer::limitMathAttachmentWidth(unchanged, std::nan(""));
    EXPECT_EQ(unchanged.runs().at(1).attributes.attachment->maximumWidth(), 300);
    Renderer::limitMathAttachmentWidth(unchanged, 0);
    EXPECT_EQ(unchanged.runs().at(1).attributes.attachment->maximumWidth(), 300);
}

}  // namespace
