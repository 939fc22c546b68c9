#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/wayland/WaylandDisplayCapture.h"
#include "platform/wayland/portal/LayoutImageCut.h"
#include "platform/wayland/portal/LayoutPictureReader.h"

namespace {

using Rects = std::vector<QRect>;

// A picture of `size` with every pixel different and alpha of every value: what a reader that
// dropped a channel, swapped two or blended the alpha in would show.
QImage noisyPicture(QSize size, QImage::Format format)
{
    QImage picture(size, QImage::Format_ARGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = random.generate();
    }
    return picture.convertToFormat(format);
}

QString writePng(const QString& path, const QImage& picture)
{
    QImageWriter writer(path, "png");
    EXPECT_TRUE(writer.write(picture)) << writer.errorString().toStdString();
    return path;
}

// What the capture made of a picture before the row-by-row reader: Qt's reader, then each
// screen's part copied and made opaque.
std::vector<QImage> readByQt(const QString& path, const Rects& screens)
{
    QImageReader reader(path, "png");
    const QImage picture = reader.read();
    std::vector<QImage> images;
    const auto cuts = LayoutImageCut::cut(screens, picture.size());
    if (!cuts)
        return images;
    for (const QRect& cut : *cuts)
        images.push_back(WaylandDisplayCapture::toScreenImage(picture.copy(cut), cut.size()));
    return images;
}

// GNOME's physical layout in small: a scale-1 screen beside a taller scale-2 one, so that the
// bottom rows belong to one screen only.
const Rects kSideBySide {{0, 0, 30, 20}, {30, 0, 41, 27}};

TEST(LayoutPictureReader, GivesEachScreenThePixelsQtsReaderGives)
{
    struct Case {
        const char* name;
        QImage::Format format;  // Qt's writer picks the PNG's colour type and depth from it
        Rects screens;
        QSize picture;
    };
    const Case cases[] = {
        {"8-bit RGBA (GNOME's)", QImage::Format_ARGB32, kSideBySide, {71, 27}},
        {"8-bit RGB", QImage::Format_RGB32, kSideBySide, {71, 27}},
        {"layout at scale 2, primary on the right", QImage::Format_ARGB32, {{0, 0, 20, 10}, {-15, 3, 15, 9}},
            {70, 24}},
        {"stacked", QImage::Format_RGB32, {{0, 0, 16, 9}, {0, 9, 16, 9}}, {16, 18}},
        {"one screen", QImage::Format_ARGB32, {{0, 0, 33, 17}}, {33, 17}},
        // Read whole by Qt's reader, then cut.
        {"16-bit RGBA", QImage::Format_RGBA64, kSideBySide, {71, 27}},
        {"16-bit RGB", QImage::Format_RGBX64, kSideBySide, {71, 27}},
        {"grey", QImage::Format_Grayscale8, kSideBySide, {71, 27}},
        {"palette", QImage::Format_Indexed8, kSideBySide, {71, 27}},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writePng(dir.filePath(QStringLiteral("layout.png")), noisyPicture(c.picture, c.format));
        const std::vector<QImage> expected = readByQt(path, c.screens);
        ASSERT_EQ(expected.size(), c.screens.size());

        const LayoutPictureReader::Result result = LayoutPictureReader::read(path, c.screens, false);
        EXPECT_TRUE(result.error.isEmpty()) << result.error.toStdString();
        EXPECT_EQ(result.pictureSize, c.picture);
        EXPECT_EQ(result.cuts, *LayoutImageCut::cut(c.screens, c.picture));
        ASSERT_EQ(result.screens.size(), c.screens.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(result.screens[i].format(), QImage::Format_ARGB32_Premultiplied);
            EXPECT_EQ(result.screens[i].size(), result.cuts[i].size());
            EXPECT_TRUE(result.screens[i] == expected[i]);
        }
    }
}

TEST(LayoutPictureReader, FillsTheImagesPreparedForThePictureItGets)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = writePng(dir.filePath(QStringLiteral("layout.png")), noisyPicture({71, 27}, QImage::Format_ARGB32));
    const std::vector<QImage> expected = readByQt(path, kSideBySide);

    // Prepared for the picture it gets: its pixels go into those very images.
    std::vector<QImage> prepared = LayoutPictureReader::prepareScreens(kSideBySide, {71, 27});
    ASSERT_EQ(prepared.size(), 2u);
    EXPECT_EQ(prepared[0].size(), QSize(30, 20));
    EXPECT_EQ(prepared[1].size(), QSize(41, 27));
    const std::vector<const uchar*> buffers {prepared[0].constBits(), prepared[1].constBits()};
    LayoutPictureReader::Result result = LayoutPictureReader::read(path, kSideBySide, false, std::move(prepared));
    ASSERT_EQ(result.screens.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(result.screens[i].constBits(), buffers[i]);
        EXPECT_TRUE(result.screens[i] == expected[i]);
    }

    // Prepared for a picture at another scale: the picture is read all the same.
    result = LayoutPictureReader::read(
        path, kSideBySide, false, LayoutPictureReader::prepareScreens(kSideBySide, {142, 54}));
    ASSERT_EQ(result.screens.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(result.screens[i] == expected[i]);

    // No picture can show this layout at that size: nothing to prepare.
    EXPECT_TRUE(LayoutPictureReader::prepareScreens(kSideBySide, {71, 90}).empty());
}

TEST(LayoutPictureReader, FailsWithoutImagesAndRemovesTheFileOnlyWhenAsked)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = writePng(dir.filePath(QStringLiteral("good.png")), noisyPicture({71, 27}, QImage::Format_ARGB32));
    QFile goodFile(good);
    ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
    const QByteArray bytes = goodFile.readAll();
    goodFile.close();
    const auto writeBytes = [&](const QString& name, const QByteArray& data) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        return path;
    };

    struct Case {
        const char* name;
        QString path;
        Rects screens;
        const char* error;  // the start of the failure's words; empty when the picture is read
    };
    const Case cases[] = {
        {"read", good, kSideBySide, ""},
        {"a picture of another layout", good, {{0, 0, 30, 20}}, "the picture (71×27) does not show"},
        // The picture's data ends halfway: the rows are read until it does.
        {"cut short", writeBytes(QStringLiteral("short.png"), bytes.left(bytes.size() / 2)), kSideBySide,
            "cannot read"},
        {"not a PNG", writeBytes(QStringLiteral("text.png"), "no picture here"), kSideBySide, "cannot read"},
        {"no file", dir.filePath(QStringLiteral("gone.png")), kSideBySide, "cannot read"},
    };
    for (const bool remove : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (remove ? ", removed" : ", kept"));
            const QString path = dir.filePath(QStringLiteral("copy.png"));
            QFile::remove(path);
            if (QFile::exists(c.path)) {
                ASSERT_TRUE(QFile::copy(c.path, path));
            }
            const LayoutPictureReader::Result result = LayoutPictureReader::read(path, c.screens, remove);
            const QString error = QString::fromUtf8(c.error);
            if (error.isEmpty()) {
                EXPECT_EQ(result.screens.size(), c.screens.size());
                EXPECT_TRUE(result.error.isEmpty()) << result.error.toStdString();
            } else {
                EXPECT_TRUE(result.screens.empty());
                EXPECT_TRUE(result.error.startsWith(error)) << result.error.toStdString();
            }
            EXPECT_EQ(QFile::exists(path), QFile::exists(c.path) && !remove);
        }
    }
}

}  // namespace
