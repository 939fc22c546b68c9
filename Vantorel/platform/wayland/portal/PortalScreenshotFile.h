#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The picture file the desktop portal's screenshot returns. The portal leaves it behind (GNOME
// saves one into the home folder for every call), so the capture reads it and deletes it at
// once — but only a file that is plainly the one this call made: a local PNG file of this
// user, not a link, directly in one of the folders the portal writes to, changed no earlier
// than the call began.
class PortalScreenshotFile {
public:
    // The local path of a file:// URI; empty for any other URI.
    static QString localPath(const QString& uri);
    // Whether `path` may be deleted after reading, by the rules above.
    static bool isDeletable(const QString& path, const QStringList& expectedFolders, const QDateTime& callStarted);
    // The folders the portals write to: the pictures folder (and its Screenshots folder), the
    // home folder, the temporary folder and the runtime folder.
    static QStringList expectedFolders();
};
