/*
 * Checks how a portal's URI becomes a local path and which files may be deleted afterwards. The
 * deletion test builds a small folder tree on disk, because the answer depends on real file times,
 * links and folders. Its table then asks about each path with the same expected folders and the
 * same start time.
 */
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/wayland/portal/PortalScreenshotFile.h"

namespace {

QString makeFile(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("png");
    return path;
}

TEST(PortalScreenshotFile, ReadsOnlyLocalFileUris)
{
    // The escaped space is decoded, as the path must name the file on disk; a web address and an
    // empty URI both give an empty path.
    EXPECT_EQ(PortalScreenshotFile::localPath(QStringLiteral("file:///home/u/Screenshot%20(2).png")),
        QStringLiteral("/home/u/Screenshot (2).png"));
    EXPECT_EQ(PortalScreenshotFile::localPath(QStringLiteral("https://example.org/a.png")), QString());
    EXPECT_EQ(PortalScreenshotFile::localPath(QString()), QString());
}

TEST(PortalScreenshotFile, DeletesOnlyThisCallsPictureInTheExpectedFolders)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir dir(root.path());
    dir.mkpath(QStringLiteral("home/Pictures"));
    dir.mkpath(QStringLiteral("elsewhere"));
    const QString home = dir.filePath(QStringLiteral("home"));
    const QStringList expected {home, dir.filePath(QStringLiteral("home/Pictures"))};
    // Stands for the moment of the call. Five seconds back, it lies clearly before the files made
    // below, even where file times are coarse.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-5);

    const QString fresh = makeFile(dir.filePath(QStringLiteral("home/Screenshot-3.png")));
    // Upper-case suffix and a non-ASCII name: neither may keep a picture from being deleted.
    const QString inPictures = makeFile(dir.filePath(QStringLiteral("home/Pictures/截图.PNG")));
    const QString elsewhere = makeFile(dir.filePath(QStringLiteral("elsewhere/Screenshot.png")));
    const QString notPng = makeFile(dir.filePath(QStringLiteral("home/notes.txt")));
    const QString old = makeFile(dir.filePath(QStringLiteral("home/old.png")));
    {
        // The time is set after makeFile() has written, since writing would make the file fresh
        // again. An hour back puts it well before `before`.
        QFile file(old);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    const QString link = dir.filePath(QStringLiteral("home/link.png"));
    // The link's own name and folder would pass; what it points to lies outside the expected
    // folders.
    QFile::link(elsewhere, link);

    struct Case {
        const char* name;
        QString path;
        bool deletable;
    };
    // The dot-dot path begins with the home folder's own text, so comparing prefixes without
    // resolving the path would accept it.
    const Case cases[] = {
        {"fresh picture in home", fresh, true},
        {"in the pictures folder", inPictures, true},
        {"outside the expected folders", elsewhere, false},
        {"through a dot-dot path out of them", dir.filePath(QStringLiteral("home/../elsewhere/Screenshot.png")), false},
        {"not a PNG", notPng, false},
        {"made before the call", old, false},
        {"a link", link, false},
        {"missing", dir.filePath(QStringLiteral("home/missing.png")), false},
        {"relative", QStringLiteral("Screenshot-3.png"), false},
        {"a folder", dir.filePath(QStringLiteral("home/Pictures")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PortalScreenshotFile::isDeletable(c.path, expected, before), c.deletable);
    }
}

}  // namespace
