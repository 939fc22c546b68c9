/*
 * Checks how a capture becomes a data URL for upload: its longer side is scaled down to 2048
 * pixels, it is sent as PNG or JPEG, and it is refused when nothing fits the byte budget. The
 * tests draw a picture, encode it with png and turn the result back into an image with decode, so
 * they judge the format, size and pixels actually sent. Flat pictures exercise the PNG path and
 * noise the JPEG one.
 */
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include "AITestSupport.h"
#include "ai/UploadImagePreparation.h"

using namespace UploadImagePreparation;
using AITest::aiErrorOf;
using AITest::text;

namespace {

const char* const kUploadRange = "截图和对话超过 AI 服务的上传范围，请缩小选区后重试。原图与对话仍保留在历史中。";

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A screenshot-like picture: flat areas with some text-like strokes.
QImage screenshot(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(245, 245, 245));
    QPainter painter(&image);
    painter.setPen(Qt::black);
    for (int y = 20; y < height; y += 24)
        painter.drawText(10, y, QStringLiteral("The quick brown fox %1 jumps over the lazy dog").arg(y));
    return image;
}

// Noise, which PNG cannot shrink.
QImage noise(int width, int height, bool transparent)
{
    QImage image(width, height, QImage::Format_ARGB32);
    // The fixed seed repeats the same noise on each run, so encoded sizes compared with a budget
    // do not vary with the random data.
    QRandomGenerator random(42);
    for (int y = 0; y < height; ++y) {
        // Format_ARGB32 holds one QRgb per pixel, so a line can be written directly. OR-ing with
        // 0xFF000000 makes the random colour opaque.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = transparent ? qRgba(0, 0, 0, 0) : (random.generate() | 0xFF000000u);
    }
    return image;
}

// Splits at the first comma: format receives the part before it, such as "data:image/png;base64",
// and the rest is decoded. Bytes that are no readable image give a null QImage.
QImage decode(const QByteArray& dataURL, QByteArray* format)
{
    const qsizetype comma = dataURL.indexOf(',');
    *format = dataURL.left(comma);
    return QImage::fromData(QByteArray::fromBase64(dataURL.mid(comma + 1)));
}

}  // namespace

// The budget is checked before the data is read, so unreadable bytes with a budget of 0 or -5
// still give the upload range message.
TEST(UploadImagePreparationTest, RefusesNoBudgetAndUnreadableData)
{
    for (qint64 budget : {0LL, -5LL})
        EXPECT_EQ(aiErrorOf([&] { uploadImageDataURL("not even an image", budget); }), text(kUploadRange));
    EXPECT_EQ(aiErrorOf([&] { uploadImageDataURL("not an image", 1000000); }),
        text("无法读取这张截图，原图已保留，请重新截图后重试。"));
}

TEST(UploadImagePreparationTest, KeepsASmallPNGAtItsSize)
{
    const QByteArray source = png(screenshot(1000, 600));
    QByteArray format;
    const QImage sent = decode(uploadImageDataURL(source, 3000000), &format);
    EXPECT_EQ(format, "data:image/png;base64");
    EXPECT_EQ(sent.size(), QSize(1000, 600));
}

// 5000 × 1000 scaled by 2048 / 5000 has a height of 409.6, hence the tolerance of one pixel. 300 ×
// 2400 scales to exactly 256 × 2048.
TEST(UploadImagePreparationTest, ScalesTheLongerSideTo2048)
{
    QByteArray format;
    const QImage wide = decode(uploadImageDataURL(png(screenshot(5000, 1000)), 3000000), &format);
    EXPECT_EQ(format, "data:image/png;base64");
    EXPECT_EQ(wide.width(), 2048);
    EXPECT_NEAR(wide.height(), 409.6, 1.0);
    const QImage tallNoise = decode(uploadImageDataURL(png(noise(300, 2400, false)), 3000000), &format);
    EXPECT_EQ(format, "data:image/jpeg;base64");
    EXPECT_EQ(tallNoise.height(), 2048);
    EXPECT_EQ(tallNoise.width(), 256);
}

TEST(UploadImagePreparationTest, PreparesACaptureAboveQtsDefaultDecodingLimit)
{
    // 8,000 × 4,500 = 36 megapixels: 144,000,000 bytes decoded, over Qt's default 128 MiB.
    QImage large(8000, 4500, QImage::Format_RGB32);
    large.fill(QColor(40, 90, 160));
    {
        // The inner block ends the painter before the image is encoded and replaced.
        QPainter painter(&large);
        painter.fillRect(QRect(0, 0, 4000, 4500), QColor(250, 250, 250));
    }
    const QByteArray source = png(large);
    // Frees the decoded pixels, so they are not held while the preparation decodes the PNG again.
    large = QImage();
    QByteArray format;
    const QImage sent = decode(uploadImageDataURL(source, 3000000), &format);
    EXPECT_EQ(sent.size(), QSize(2048, 1152));
    // Left half light, right half blue, as in the capture.
    EXPECT_GT(qGray(sent.pixel(100, 500)), 200);
    EXPECT_LT(qGray(sent.pixel(1900, 500)), 120);
}

TEST(UploadImagePreparationTest, FallsBackToJPEGWithinTheBudgetWithTransparencyOnWhite)
{
    QImage image = noise(900, 700, false);
    // A transparent corner, which the JPEG shows white.
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x)
            image.setPixel(x, y, qRgba(0, 0, 0, 0));
    const QByteArray source = png(image);
    ASSERT_GT(source.size(), 524288);
    const qint64 budget = 600000;
    const QByteArray url = uploadImageDataURL(source, budget);
    QByteArray format;
    const QImage sent = decode(url, &format);
    EXPECT_EQ(format, "data:image/jpeg;base64");
    // The budget applies to the decoded image bytes, not to the longer base64 text.
    EXPECT_LE(QByteArray::fromBase64(url.mid(url.indexOf(',') + 1)).size(), budget);
    // The corner's colour values are black under zero alpha, so a bright pixel proves the white
    // background. The margin below 255 allows for JPEG loss.
    EXPECT_GT(qRed(sent.pixel(10, 10)), 240);
    EXPECT_GT(qGreen(sent.pixel(10, 10)), 240);

    // Nothing fits a budget of a few bytes.
    EXPECT_EQ(aiErrorOf([&] { uploadImageDataURL(source, 100); }), text(kUploadRange));
}

// Sizes alone decide, with nullopt for an absent candidate. One over the budget drops out; if both
// fit, the JPEG wins only below three quarters of the PNG's size.
TEST(UploadImagePreparationTest, ChoosesBetweenPNGAndJPEGBySize)
{
    struct Case {
        std::optional<qint64> png;
        std::optional<qint64> jpeg;
        qint64 budget;
        Candidate expected;
    };
    const Case cases[] = {
        {600000, 500000, 3000000, Candidate::png},  // 4 × 500,000 ≥ 3 × 600,000
        {600000, 400000, 3000000, Candidate::jpeg},  // 1,600,000 < 1,800,000
        {600000, 450000, 3000000, Candidate::png},  // exactly three quarters keeps the PNG
        {600000, std::nullopt, 550000, Candidate::none},
        {700000, std::nullopt, 800000, Candidate::png},
        {600000, 500000, 550000, Candidate::jpeg},  // the PNG is over the budget
        {std::nullopt, 500000, 550000, Candidate::jpeg},
        {std::nullopt, std::nullopt, 550000, Candidate::none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseCandidate(c.png, c.jpeg, c.budget), c.expected)
            << c.png.value_or(-1) << " " << c.jpeg.value_or(-1) << " " << c.budget;
}
