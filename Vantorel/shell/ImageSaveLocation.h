#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QUrl>

class UserDefaults;

// The folder an image save panel opens in: the folder of the last saved image while it still
// exists, else the user's Desktop.
class ImageSaveLocation {
public:
    // The user-defaults key holding the plain path (not a URL) of the folder that received the
    // last saved image.
    static inline const QString kLastDirectoryKey = QStringLiteral("imageExport.lastDirectory");

    // The file-system questions the location asks; the standard one asks the real file system.
    struct FileManager {
        // Whether something exists at the path, and whether it is a folder.
        std::function<bool(const QString& path, bool* isDirectory)> fileExists;
        // The user's Desktop folder when it exists, else the Pictures folder, else the home
        // folder; nothing when none of them exists.
        std::function<std::optional<QUrl>()> desktopDirectory;

        static FileManager standard();
    };

    // Without `desktopDirectory`, the fallback is the file manager's Desktop folder, read now.
    explicit ImageSaveLocation(UserDefaults& defaults, std::optional<QUrl> desktopDirectory = std::nullopt,
        FileManager fileManager = FileManager::standard());

    // The one instance the application uses (standard defaults, the real Desktop).
    static ImageSaveLocation& shared();

    UserDefaults& defaults() const { return m_defaults; }
    const std::optional<QUrl>& desktopDirectory() const { return m_desktopDirectory; }

    // The folder in which to open a save panel, read afresh on every call; nothing when there
    // is no remembered folder and no Desktop (the panel then opens where it likes).
    std::optional<QUrl> currentDirectory() const;

    // After an image was written to `savedFile` without error: remembers its folder.
    void rememberSavedFile(const QUrl& savedFile);

private:
    UserDefaults& m_defaults;
    FileManager m_fileManager;
    std::optional<QUrl> m_desktopDirectory;
};
