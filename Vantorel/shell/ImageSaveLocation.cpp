#include "shell/ImageSaveLocation.h"

#include <QFileInfo>
#include <QStandardPaths>

#include "platform/UserDefaults.h"

ImageSaveLocation::FileManager ImageSaveLocation::FileManager::standard()
{
    FileManager manager;
    manager.fileExists = [](const QString& path, bool* isDirectory) {
        const QFileInfo info(path);
        if (isDirectory)
            *isDirectory = info.isDir();
        return info.exists();
    };
    // Many desktops have no Desktop folder; a save dialog given a folder that does not exist
    // opens in the working directory, so the first existing of Desktop, Pictures and home.
    manager.desktopDirectory = []() -> std::optional<QUrl> {
        const QStandardPaths::StandardLocation candidates[] = {
            QStandardPaths::DesktopLocation, QStandardPaths::PicturesLocation, QStandardPaths::HomeLocation};
        for (const QStandardPaths::StandardLocation candidate : candidates) {
            const QString path = QStandardPaths::writableLocation(candidate);
            if (!path.isEmpty() && QFileInfo(path).isDir())
                return QUrl::fromLocalFile(path);
        }
        return std::nullopt;
    };
    return manager;
}

ImageSaveLocation::ImageSaveLocation(
    UserDefaults& defaults, std::optional<QUrl> desktopDirectory, FileManager fileManager)
    : m_defaults(defaults)
    , m_fileManager(std::move(fileManager))
    , m_desktopDirectory(std::move(desktopDirectory))
{
    if (!m_desktopDirectory && m_fileManager.desktopDirectory)
        m_desktopDirectory = m_fileManager.desktopDirectory();
}

ImageSaveLocation& ImageSaveLocation::shared()
{
    static ImageSaveLocation location(UserDefaults::standard());
    return location;
}

std::optional<QUrl> ImageSaveLocation::currentDirectory() const
{
    const std::optional<QString> path = m_defaults.string(kLastDirectoryKey);
    if (!path || path->isEmpty())
        return m_desktopDirectory;
    bool isDirectory = false;
    if (m_fileManager.fileExists && m_fileManager.fileExists(*path, &isDirectory) && isDirectory)
        return QUrl::fromLocalFile(*path);
    // A stale entry stays until the next successful save replaces it.
    return m_desktopDirectory;
}

void ImageSaveLocation::rememberSavedFile(const QUrl& savedFile)
{
    if (!savedFile.isLocalFile())
        return;
    // Remembered at once, written on a worker: this runs as the capture that saved ends.
    m_defaults.setStringInBackground(kLastDirectoryKey, QFileInfo(savedFile.toLocalFile()).absolutePath());
}
