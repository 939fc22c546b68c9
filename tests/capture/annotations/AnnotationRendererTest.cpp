/*
 * Draws annotations onto small images and checks the resulting pixels, together with refused
 * input, text measurement and overlay drawing. Most tests pass an image, a list of annotations and
 * the global rectangle the image covers to render(), then turn the result into a QImage and probe
 * it by global point. Because the probes are in points with y growing upward, the same
 * expectations serve at different pixel scales. The text tests go one step further and feed a
 * measured size back in as the box to draw.
 */
#include <cmath>
#include <limits>

#include <sys/mman.h>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

#include <gtest/gtest.h>

#include "AnnotationTestSupport.h"
#include "capture-core/SnapshotError.h"
#include "capture/annotations/AnnotationRenderer.h"

using namespace AnnotationTestSupport;
using CaptureCore::Image;
using CaptureCore::Point;
using CaptureCore::Rect;
using CaptureCore::SnapshotError;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const QColor kWhite = Qt::white;
const QColor kBlack = Qt::black;
const QColor kRed = AnnotationColors::platformColor(AnnotationColor::red);

// The fixture: a white image covering (100, 200, 60, 40) in global points, at `scale` pixels
// per point.
const Rect kFixtureRect(100, 200, 60, 40);

// Only the pixel count grows with the scale; the rectangle stays 60 × 40 points. Scale 2 therefore
// gives 120 × 80 pixels for the same kFixtureRect.
Image whiteFixture(int scale)
{
    return solidImage(60 * scale, 40 * scale, kWhite);
}

class AnnotationRendererTest : public testing::Test {
protected:
    // The pixelation cache is reached through a static call and so outlives a single test;
    // clearing it here keeps one test's entries from reaching the next.
    void TearDown() override { AnnotationRenderer::resetPixelationCache(); }
};

}  // namespace

TEST_F(AnnotationRendererTest, DrawsEachToolWhereItsGeometrySays)
{
    // A global point and the colour expected there. Half-point coordinates hit pixel centres at
    // scale 1: (109.5, 215.5) lands in column 9, row 24.
    struct Probe {
        double x;
        double y;
        QColor color;
    };
    struct Case {
        const char* name;
        CaptureAnnotation annotation;
        std::vector<Probe> probes;
    };
    // The probes sit on both sides of each edge. A 2-wide outline centred on x = 110 covers 109 to
    // 111, so 109.5 and 110.5 are red while 108.5 and 111.5 are white. The line case has a middle
    // point at (120, 230) that must be ignored: a path bent through it would pass x = 110.5 at y =
    // 220.5, not at the red probe's 215.5. The pen dot of width 6 has radius 3, so a probe 4.5
    // away from its centre is clear.
    const Case cases[] = {
        {"rectangle outline centred on the box edge",
            annotation(AnnotationTool::rectangle, Rect(110, 210, 20, 10), AnnotationColor::red, 2),
            {{109.5, 215.5, kRed}, {110.5, 215.5, kRed}, {108.5, 215.5, kWhite}, {111.5, 215.5, kWhite},
                {120.5, 215.5, kWhite}, {120.5, 219.5, kRed}}},
        {"ellipse inscribed in its box",
            annotation(AnnotationTool::ellipse, Rect(110, 210, 40, 20), AnnotationColor::red, 2),
            {{110.5, 220.5, kRed}, {149.5, 219.5, kRed}, {130.5, 220.5, kWhite}, {106.5, 220.5, kWhite},
                {111.5, 228.5, kWhite}}},
        {"arrow shaft ends at the head's base",
            annotation(AnnotationTool::arrow, Rect(105, 215, 30, 0), AnnotationColor::red, 2, {{105, 215}, {135, 215}}),
            {{110.5, 215.5, kRed}, {110.5, 214.5, kRed}, {125.5, 218.5, kRed}, {125.5, 211.5, kRed},
                {123.5, 219.5, kWhite}, {125.5, 221.5, kWhite}, {137.5, 215.5, kWhite}}},
        {"line from the first to the last point",
            annotation(AnnotationTool::line, Rect(105, 215, 30, 0), AnnotationColor::red, 2,
                {{105, 215}, {120, 230}, {135, 215}}),
            {{110.5, 215.5, kRed}, {134.5, 214.5, kRed}, {120.5, 225.5, kWhite}, {137.5, 215.5, kWhite}}},
        {"pen of one point is a dot as wide as the stroke",
            annotation(AnnotationTool::pen, Rect(120, 220, 0, 0), AnnotationColor::red, 6, {{120, 220}}),
            {{120.5, 220.5, kRed}, {119.5, 219.5, kRed}, {124.5, 220.5, kWhite}, {120.5, 224.5, kWhite}}},
        {"pen polyline through every point",
            annotation(AnnotationTool::pen, Rect(105, 205, 20, 30), AnnotationColor::red, 2,
                {{105, 205}, {125, 205}, {125, 235}}),
            {{115.5, 205.5, kRed}, {125.5, 225.5, kRed}, {115.5, 225.5, kWhite}}},
        {"redact in the top-left corner (y grows upward)",
            annotation(AnnotationTool::redact, Rect(100, 230, 10, 10), AnnotationColor::black),
            {{100.5, 239.5, kBlack}, {109.5, 230.5, kBlack}, {110.5, 235.5, kWhite}, {105.5, 229.5, kWhite}}},
    };
    for (int scale : {1, 2}) {
        const Image fixture = whiteFixture(scale);
        for (const Case& c : cases) {
            const QImage result = toQImage(AnnotationRenderer::render(fixture, {c.annotation}, kFixtureRect));
            // The output keeps the input's pixel size. This is an ASSERT because pixelFor()
            // derives its scale from that size, so the probes below would mean nothing if it were
            // wrong.
            ASSERT_EQ(result.size(), QSize(60 * scale, 40 * scale));
            for (const Probe& p : c.probes) {
                const QColor found = colorAt(result, kFixtureRect, p.x, p.y);
                EXPECT_TRUE(sameColor(found, p.color))
                    << c.name << " at scale " << scale << ", (" << p.x << ", " << p.y
                    << "): " << found.name().toStdString() << " instead of " << p.color.name().toStdString();
            }
        }
    }
}

TEST_F(AnnotationRendererTest, PenStrokesAreSolidWithRoundJoins)
{
    for (int scale : {1, 2}) {
        const Image fixture = whiteFixture(scale);
        // Many short segments along one line: the inside of the stroke is solid, with no seam
        // where the pieces meet.
        CaptureAnnotation straight = annotation(AnnotationTool::pen, Rect(110, 220, 40, 1), AnnotationColor::red, 4);
        // The 0.7 step makes the segment ends fall at varying fractions of a pixel, where a seam
        // from drawing pieces separately would show.
        for (double x = 110; x <= 150; x += 0.7)
            straight.points.append({x, 220.3});
        // A sharp turn: the join is round, not mitred.
        const CaptureAnnotation turn = annotation(
            AnnotationTool::pen, Rect(110, 210, 40, 20), AnnotationColor::red, 6, {{110, 210}, {130, 230}, {150, 210}});

        const QImage solid = toQImage(AnnotationRenderer::render(fixture, {straight}, kFixtureRect));
        // Centred on y = 220.3 with width 4, the stroke spans 218.3 to 222.3. These three rows lie
        // fully inside it, so they must be pure red with no blended edge, while 223.5 below lies
        // outside. The x range stays clear of the stroke's ends.
        for (double y : {219.5, 220.5, 221.5}) {
            for (double x = 112.5; x < 148; x += 1) {
                ASSERT_TRUE(sameColor(colorAt(solid, kFixtureRect, x, y), kRed))
                    << x << ", " << y << " at scale " << scale;
            }
        }
        EXPECT_TRUE(sameColor(colorAt(solid, kFixtureRect, 130.5, 223.5), kWhite));

        const QImage joined = toQImage(AnnotationRenderer::render(fixture, {turn}, kFixtureRect));
        // The path turns by a right angle at (130, 230). With a half-width of 3, a round join ends
        // at y = 233, so 231.5 is covered and 234.5 is not.
        EXPECT_TRUE(sameColor(colorAt(joined, kFixtureRect, 130.5, 231.5), kRed));
        EXPECT_TRUE(sameColor(colorAt(joined, kFixtureRect, 130.5, 234.5), kWhite)) << "a mitre would reach here";
        EXPECT_TRUE(sameColor(colorAt(joined, kFixtureRect, 130.5, 222.5), kWhite)) << "inside the turn";
    }
}

TEST_F(AnnotationRendererTest, RectangleCornersAreRoundedAtMostHalfTheSide)
{
    // A 4-point-wide rectangle gets radii of 2 across: its outline is a capsule, so the box
    // corner stays clear while the middle of the short side is stroked.
    const Image fixture = whiteFixture(4);
    // At scale 4 the 0.5-point outline is just 2 pixels wide, and where it curves some pixels are
    // only partly covered. That is why the two black probes accept a tolerance of 40, while the
    // clear corner keeps the strict default.
    const QImage result = toQImage(AnnotationRenderer::render(fixture,
        {annotation(AnnotationTool::rectangle, Rect(120, 210, 4, 20), AnnotationColor::black, 0.5)}, kFixtureRect));
    EXPECT_TRUE(sameColor(colorAt(result, kFixtureRect, 122.1, 210.1), kBlack, 40));
    EXPECT_TRUE(sameColor(colorAt(result, kFixtureRect, 120.1, 210.1), kWhite));
    EXPECT_TRUE(sameColor(colorAt(result, kFixtureRect, 120.1, 220), kBlack, 40));
}

TEST_F(AnnotationRendererTest, HighlighterMultipliesAtFortyFivePercent)
{
    // Left half white, right half black.
    const Image fixture = makeImage(60, 40, [](int x, int) { return x < 30 ? qRgb(255, 255, 255) : qRgb(0, 0, 0); });
    for (AnnotationColor color : AnnotationColors::allCases) {
        const QImage result = toQImage(AnnotationRenderer::render(
            fixture, {annotation(AnnotationTool::highlighter, Rect(100, 200, 60, 40), color)}, kFixtureRect));
        const QColor c = AnnotationColors::platformColor(color);
        // Over white, a multiply at 45% leaves 55% of the white plus 45% of the colour's channel.
        // A channel of 0 gives lround(140.25) = 140, and a channel of 255 stays 255.
        const auto strength = [](int channel) { return static_cast<int>(std::lround(255 * 0.55 + 0.45 * channel)); };
        const QColor expected(strength(c.red()), strength(c.green()), strength(c.blue()));
        const QColor overWhite = colorAt(result, kFixtureRect, 115.5, 220.5);
        EXPECT_TRUE(sameColor(overWhite, expected))
            << AnnotationColors::caseName(color).toStdString() << ": " << overWhite.name().toStdString() << " vs "
            << expected.name().toStdString();
        // Black multiplied by any colour stays black; plain alpha blending would tint this half.
        EXPECT_TRUE(sameColor(colorAt(result, kFixtureRect, 145.5, 220.5), kBlack));
    }
}

TEST_F(AnnotationRendererTest, RedactHasHardEdges)
{
    const Image fixture = whiteFixture(1);
    struct Case {
        Rect box;
        int blackPixels;  // -1: only that no pixel is in between
    };
    // The first box lies on pixel boundaries, so it covers exactly 10 × 5 = 50 pixels. The other
    // two cut through pixels, which is where antialiasing would leave grey.
    const Case cases[] = {
        {Rect(110, 210, 10, 5), 50},
        {Rect(110.3, 210.6, 10.4, 5.2), -1},
        {Rect(120.5, 220.5, 0.4, 7), -1},
    };
    for (const Case& c : cases) {
        const QImage result = toQImage(AnnotationRenderer::render(
            fixture, {annotation(AnnotationTool::redact, c.box, AnnotationColor::black)}, kFixtureRect));
        int black = 0;
        int between = 0;
        for (int y = 0; y < result.height(); ++y) {
            for (int x = 0; x < result.width(); ++x) {
                const QRgb p = result.pixel(x, y);
                black += p == qRgb(0, 0, 0);
                between += p != qRgb(0, 0, 0) && p != qRgb(255, 255, 255);
            }
        }
        EXPECT_EQ(between, 0) << c.box.origin.x;
        // For boxes that cut pixels, the count only has to be near the area, since whole pixels
        // are either filled or left alone. The second box has an area of 54.08, so 42 to 66 black
        // pixels pass.
        if (c.blackPixels >= 0)
            EXPECT_EQ(black, c.blackPixels);
        else
            EXPECT_LE(std::abs(black - static_cast<int>(std::lround(c.box.width() * c.box.height()))), 12);
    }
}

TEST_F(AnnotationRendererTest, DrawingIsClippedToTheImageRectangle)
{
    const Image fixture = whiteFixture(1);
    const QImage before = toQImage(fixture);

    // Wholly outside: no mark at all.
    const QImage outside = toQImage(AnnotationRenderer::render(fixture,
        {annotation(AnnotationTool::redact, Rect(0, 0, 99, 300), AnnotationColor::black),
            annotation(AnnotationTool::line, Rect(0, 0, 1, 1), AnnotationColor::red, 20, {{50, 190}, {300, 190}})},
        kFixtureRect));
    // The redact box ends at x = 99, one point left of the image. The line at y = 190 is 20 wide
    // and so reaches up to exactly 200, the image's lower edge. Neither may change a single pixel.
    EXPECT_EQ(outside, before);

    // In the overlay, the image lies in part of the view; nothing is drawn beside it.
    QImage view(100, 80, QImage::Format_ARGB32_Premultiplied);
    view.fill(kWhite);
    const Rect viewRect(100, 200, 100, 80);
    const Rect shown(120, 220, 40, 30);
    {
        // The enclosing block ends the painter before the view's pixels are read below.
        QPainter painter(&view);
        // Flips the y axis so that annotations can be given in global points: (x, y) goes to view
        // pixel (x - 100, 280 - y).
        painter.setTransform(QTransform(1, 0, 0, -1, -viewRect.minX(), viewRect.maxY()));
        AnnotationRenderer::drawOverlay(
            {annotation(AnnotationTool::redact, Rect(110, 210, 80, 60), AnnotationColor::black)}, painter,
            solidImage(40, 30, kWhite), shown);
    }
    // The shown rectangle spans y 220 to 250, so its top row in the view is 280 - 250 = 30,
    // written here as 80 - 50. The redact box extends past it on all four sides, so black must
    // fill exactly this area.
    const QRect expected(QPoint(20, 80 - 50), QSize(40, 30));
    for (int y = 0; y < view.height(); ++y) {
        for (int x = 0; x < view.width(); ++x) {
            ASSERT_EQ(view.pixelColor(x, y), expected.contains(x, y) ? kBlack : kWhite) << x << ", " << y;
        }
    }
}

TEST_F(AnnotationRendererTest, RenderRefusesUnusableRectanglesAndReturnsTheImageWhenNothingIsDrawn)
{
    const Image fixture = whiteFixture(1);
    const CaptureAnnotation mark = annotation(AnnotationTool::redact, Rect(110, 210, 5, 5));
    // Covers zero and negative-zero sides, the null rectangle, and infinite or NaN components.
    // Each must be refused in the same way.
    const Rect unusable[] = {Rect(100, 200, 0, 40), Rect(100, 200, 60, -0.0), Rect::null(),
        Rect(-kInf, -kInf, kInf, kInf), Rect(kNaN, 200, 60, 40), Rect(100, 200, kInf, 40)};
    for (const Rect& rect : unusable) {
        // The empty list matters as much as the mark: the rectangle has to be checked before the
        // shortcut that hands back the image when there is nothing to draw.
        for (const AnnotationRenderer::Annotations& annotations :
            {AnnotationRenderer::Annotations {}, AnnotationRenderer::Annotations {mark}}) {
            try {
                AnnotationRenderer::render(fixture, annotations, rect);
                ADD_FAILURE() << "no error for a rectangle of width " << rect.size.width;
            } catch (const SnapshotError& error) {
                EXPECT_EQ(error, SnapshotError::empty());
            }
        }
    }
    // Only empty annotations: the very same image, not a copy.
    CaptureAnnotation flat = mark;
    // A redact box of zero width marks nothing, so it counts as empty even though the list itself
    // is not.
    flat.bounds = Rect(110, 210, 0, 5);
    const Image same = AnnotationRenderer::render(fixture, {flat}, kFixtureRect);
    // Equal buffer addresses prove that the pixels are shared. A real mark, on the next line, must
    // come back in a different buffer.
    EXPECT_EQ(same.constBits(), fixture.constBits());
    EXPECT_NE(AnnotationRenderer::render(fixture, {mark}, kFixtureRect).constBits(), fixture.constBits());
}

TEST_F(AnnotationRendererTest, RenderRefusesMoreThanAHundredMillionPixels)
{
    // 10,000 × 10,001 pixels of address space that is never touched: the limit is checked
    // before any pixel is read.
    const int width = 10'000;
    // 10,000 × 10,001 is 100,010,000 pixels, just one row of 10,000 over the limit.
    const int height = 10'001;
    const std::size_t bytes = std::size_t(width) * 4 * height;
    // An anonymous mapping gets physical memory only for pages that are touched, and MAP_NORESERVE
    // sets no swap aside, so these 400,040,000 bytes cost almost nothing.
    void* pixels = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pixels, MAP_FAILED);
    // munmap needs the length as well as the address, so the deleter captures it. The local owner
    // is declared before the image and so keeps the mapping alive until the image is gone.
    std::shared_ptr<const void> owner(pixels, [bytes](const void* p) { munmap(const_cast<void*>(p), bytes); });
    const Image huge = Image::wrap(static_cast<const std::uint8_t*>(pixels), width, height, width * 4, owner);
    ASSERT_FALSE(huge.isNull());
    try {
        AnnotationRenderer::render(
            huge, {annotation(AnnotationTool::redact, Rect(10, 10, 5, 5))}, Rect(0, 0, width, height));
        ADD_FAILURE() << "no error";
    } catch (const SnapshotError& error) {
        EXPECT_EQ(error, SnapshotError::tooLarge());
    }
}

TEST_F(AnnotationRendererTest, TextSizeEdgeCases)
{
    // A width that is zero, negative or infinite, or a font size that is NaN, yields an infinite
    // size instead of an error. Callers have to check that the result is finite before using it as
    // a box.
    const CaptureCore::Size unusable[] = {
        AnnotationRenderer::textSize("abc", AnnotationColor::red, 18, 0),
        AnnotationRenderer::textSize("abc", AnnotationColor::red, 18, -5),
        AnnotationRenderer::textSize("abc", AnnotationColor::red, kNaN, 100),
        AnnotationRenderer::textSize("abc", AnnotationColor::red, 18, kInf),
    };
    for (const CaptureCore::Size& size : unusable) {
        EXPECT_TRUE(std::isinf(size.width));
        EXPECT_TRUE(std::isinf(size.height));
    }

    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(18);
    const QFontMetricsF metrics(font);
    // The expected line height is worked out separately from the system font's own metrics. Empty
    // text has no width but still takes up at least one such line.
    const double lineHeight = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
    const CaptureCore::Size empty = AnnotationRenderer::textSize("", AnnotationColor::red, 18, 100);
    EXPECT_EQ(empty.width, 0);
    EXPECT_GE(empty.height, lineHeight);

    // A trailing line break adds its empty line.
    const CaptureCore::Size one = AnnotationRenderer::textSize("ab", AnnotationColor::red, 18, 100);
    const CaptureCore::Size two = AnnotationRenderer::textSize("ab\n", AnnotationColor::red, 18, 100);
    // The second line may fall up to 1 point short of doubling the height, which leaves room for
    // rounding.
    EXPECT_GE(two.height, one.height * 2 - 1);

    // One wide character in a narrow box keeps its own width, wider than the box.
    const CaptureCore::Size wide = AnnotationRenderer::textSize("W", AnnotationColor::red, 40, 5);
    const CaptureCore::Size free = AnnotationRenderer::textSize("W", AnnotationColor::red, 40, 1000);
    EXPECT_GT(wide.width, 5);
    EXPECT_NEAR(wide.width, free.width, 1);
    // A long word breaks inside itself instead of running off.
    const CaptureCore::Size broken = AnnotationRenderer::textSize("WWWWWWWW", AnnotationColor::red, 40, 80);
    EXPECT_LE(broken.width, 80.5);
    // Being taller than two single lines shows that the word was broken more than once.
    EXPECT_GT(broken.height, free.height * 2);
}

TEST_F(AnnotationRendererTest, MeasuredTextSizeHoldsExactlyWhatIsDrawn)
{
    struct Case {
        QString text;
        double fontSize;
        double width;
    };
    const Case cases[] = {
        {"Hello annotations", 18, 1000},
        {"two words\nand a second line", 18, 1000},
        {"a long sentence that wraps over several lines of the box", 16, 120},
        {"中文标注文字，换行测试一下", 20, 90},
        {"gjpqy ÅÉ ffi", 24, 1000},
    };
    const Rect canvasRect(0, 0, 400, 300);
    const Image canvas = solidImage(400, 300, kWhite);
    for (int scale : {1, 2}) {
        // Both images cover the same 400 × 300 points, so scale 2 draws the same layout with twice
        // the pixels each way.
        const Image fixture = scale == 1 ? canvas : solidImage(800, 600, kWhite);
        for (const Case& c : cases) {
            const CaptureCore::Size size = AnnotationRenderer::textSize(
                c.text, AnnotationColor::black, c.fontSize, c.width);
            ASSERT_TRUE(std::isfinite(size.width) && std::isfinite(size.height));
            const double top = 280;
            // The box hangs from a fixed top edge at y = 280. As y grows upward, extra height
            // moves only the bottom edge, so the first line stays in place and images of different
            // box sizes can be compared directly.
            const auto drawn = [&](double width, double height) {
                CaptureAnnotation text = annotation(
                    AnnotationTool::text, Rect(10, top - height, width, height), AnnotationColor::black, 3, {}, c.text);
                text.style.fontSize = c.fontSize;
                return toQImage(AnnotationRenderer::render(fixture, {text}, canvasRect));
            };
            const QImage exact = drawn(size.width, size.height);
            const auto label = testing::Message() << c.text.toStdString() << " at scale " << scale;
            // A box of the measured size clips nothing: more room changes no pixel.
            EXPECT_EQ(exact, drawn(size.width, size.height + 40)) << label;
            // The extra width is capped at the width used for measuring, because a wider box could
            // let wrapped text flow differently. The sentence measured at 120 is never drawn in a
            // box wider than 120.
            EXPECT_EQ(exact, drawn(std::min(size.width + 40, c.width), size.height)) << label;
            // And the text fills it: its ink reaches the measured width and its last line.
            const QRect ink = inkBounds(exact, kWhite);
            ASSERT_FALSE(ink.isEmpty()) << label;
            // The measured box in pixels, with rows counted from the top: its left edge is 10 ×
            // scale and its top is (300 - 280) × scale, which is 40 at scale 2.
            const QRect box = QRect(QPoint(10 * scale, int((300 - top) * scale)),
                QSize(int(std::ceil(size.width * scale)), int(size.height * scale)));
            EXPECT_TRUE(box.contains(ink)) << label;
            // QRect's right() and bottom() name the last pixel inside, hence the + 1. The ink may
            // stop up to 4 points short of the measured width, and up to one font size above the
            // bottom, so an unused extra line would fail.
            EXPECT_GE(ink.right() + 1, box.left() + (size.width - 4) * scale) << label;
            EXPECT_GE(ink.bottom() + 1, box.bottom() + 1 - c.fontSize * scale) << label;
        }
    }
}

TEST_F(AnnotationRendererTest, ChineseTextRendersWithRealGlyphs)
{
    const CaptureCore::Size size = AnnotationRenderer::textSize("中文", AnnotationColor::black, 18, 1000);
    // Each of the two characters is about as wide as the font size, so 2 × 18 = 36.
    EXPECT_NEAR(size.width, 36, 2);

    const Rect rect(0, 0, 40, 30);
    const auto render = [&](const QString& text) {
        CaptureAnnotation a = annotation(AnnotationTool::text, Rect(2, 2, 30, 26), AnnotationColor::black, 3, {}, text);
        return toQImage(AnnotationRenderer::render(solidImage(40, 30, kWhite), {a}, rect));
    };
    // The characters are drawn separately so that their images can be compared. Ink alone would
    // not be enough, since a placeholder box also leaves ink.
    const QImage zhong = render("中");
    const QImage wen = render("文");
    EXPECT_GT(inkCount(zhong, kWhite), 20);
    EXPECT_GT(inkCount(wen, kWhite), 20);
    // Missing-glyph boxes would look alike.
    EXPECT_NE(zhong, wen);
}
