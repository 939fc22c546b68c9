#include <QVariantMap>

#include <gtest/gtest.h>

#include "platform/wayland/kde/KWinScreenShotImage.h"

namespace {

QVariantMap results(QVariant width, QVariant height, QVariant stride, QVariant format, QVariant scale = 1.0)
{
    return {{QStringLiteral("type"), QStringLiteral("raw")}, {QStringLiteral("width"), width},
        {QStringLiteral("height"), height}, {QStringLiteral("stride"), stride}, {QStringLiteral("format"), format},
        {QStringLiteral("scale"), scale}};
}

TEST(KWinScreenShotImage, ParsesTheDescriptionOfThePicture)
{
    const auto layout = KWinScreenShotImage::parse(
        results(2560u, 1440u, 10240u, uint(QImage::Format_ARGB32_Premultiplied), 2.0));
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->width, 2560);
    EXPECT_EQ(layout->height, 1440);
    EXPECT_EQ(layout->stride, 10240);
    EXPECT_EQ(layout->format, QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(layout->scale, 2.0);

    struct Case {
        const char* name;
        QVariantMap map;
    };
    const Case refused[] = {
        {"no width",
            [] {
                QVariantMap m = results(2u, 2u, 8u, uint(QImage::Format_RGB32));
                m.remove(QStringLiteral("width"));
                return m;
            }()},
        {"width not a number", results(QStringLiteral("wide"), 2u, 8u, uint(QImage::Format_RGB32))},
        {"zero height", results(2u, 0u, 8u, uint(QImage::Format_RGB32))},
        {"stride shorter than a row", results(2u, 2u, 7u, uint(QImage::Format_RGB32))},
        {"16-bit format", results(2u, 2u, 8u, uint(QImage::Format_RGB16))},
        {"format out of range", results(2u, 2u, 8u, 9999u)},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(KWinScreenShotImage::parse(c.map));
    }
    // Without a scale the picture is at scale 1.
    QVariantMap noScale = results(2u, 2u, 8u, uint(QImage::Format_RGB32));
    noScale.remove(QStringLiteral("scale"));
    ASSERT_TRUE(KWinScreenShotImage::parse(noScale));
    EXPECT_EQ(KWinScreenShotImage::parse(noScale)->scale, 1.0);
}

TEST(KWinScreenShotImage, ReadsThePixelsOpaqueWithTheirStride)
{
    // 2 × 2, rows 12 bytes apart; ARGB32 words: red (half transparent), green / blue, white.
    const quint32 words[] = {0x80ff0000u, 0xff00ff00u, 0xdeadbeefu, 0xff0000ffu, 0xffffffffu, 0xdeadbeefu};
    const QByteArray bytes(reinterpret_cast<const char*>(words), sizeof words);
    const auto layout = KWinScreenShotImage::parse(results(2u, 2u, 12u, uint(QImage::Format_ARGB32)));
    ASSERT_TRUE(layout);
    const QImage image = KWinScreenShotImage::toImage(bytes, *layout);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(image.pixel(0, 0) >> 24, 0xffu);
    EXPECT_EQ(image.pixel(1, 0), 0xff00ff00u);
    EXPECT_EQ(image.pixel(0, 1), 0xff0000ffu);
    EXPECT_EQ(image.pixel(1, 1), 0xffffffffu);
    // The last row needs no padding; one byte fewer is too short.
    EXPECT_FALSE(KWinScreenShotImage::toImage(bytes.left(20), *layout).isNull());
    EXPECT_TRUE(KWinScreenShotImage::toImage(bytes.left(19), *layout).isNull());
}

}  // namespace
