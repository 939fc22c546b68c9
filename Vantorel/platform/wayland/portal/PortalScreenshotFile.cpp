/*
 * Turns the portal's URI into a local path and decides whether the file there may be deleted. The
 * check goes from the file itself to its time and then its folder, and the first test that fails
 * answers no, so a doubtful file is kept.
 */
#include "platform/wayland/portal/PortalScreenshotFile.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

QString PortalScreenshotFile::localPath(const QString& uri)
{
    const QUrl url(uri);
    if (!url.isValid() || !url.isLocalFile())
        return {};
    return url.toLocalFile();
}

bool PortalScreenshotFile::isDeletable(
    const QString& path, const QStringList& expectedFolders, const QDateTime& callStarted)
{
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isAbsolute() || file.isSymLink() || !file.isFile())
        return false;
    if (file.suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) != 0)
        return false;
    if (file.ownerId() != uint(getuid()))
        return false;
    // File times have whole seconds on some file systems.
    if (file.lastModified() < callStarted.addSecs(-1))
        return false;
    // Links are resolved on both sides, so an expected folder reached through a link still
    // matches; a file in its subfolder does not.
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    for (const QString& expected : expectedFolders) {
        const QString canonical = QFileInfo(expected).canonicalFilePath();
        // A folder that does not exist resolves to an empty path, which must not count as a match.
        if (!canonical.isEmpty() && canonical == folder)
            return true;
    }
    return false;
}

QStringList PortalScreenshotFile::expectedFolders()
{
    QStringList folders;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty())
        folders << pictures << QDir(pictures).filePath(QStringLiteral("Screenshots"));
    folders << QDir::homePath() << QDir::tempPath();
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        folders << runtime;
    return folders;
}
