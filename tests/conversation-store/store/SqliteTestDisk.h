#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <sqlite3.h>

// The disk as SQLite sees it, installed as its default file system while this lives: counts
// the bytes written to the files of one folder, and, with a quota, refuses with SQLITE_FULL
// every write that would take the folder's files together past it, as a file system with that
// much room would. Without a quota and with `everyWrite`, every write and truncation fails
// (a disk with no room at all). Reads, locks and the shared-memory index are left alone.
struct SqliteTestDiskOptions {
    QString folder;
    std::optional<qint64> quotaBytes;
    bool everyWriteFails = false;
};

class SqliteTestDisk {
public:
    using Options = SqliteTestDiskOptions;

    explicit SqliteTestDisk(Options options)
    {
        s_options = std::move(options);
        s_written = 0;
        s_real = sqlite3_vfs_find(nullptr);
        s_vfs = *s_real;
        s_vfs.zName = "vantorel-test-disk";
        s_vfs.xOpen = &SqliteTestDisk::open;
        sqlite3_vfs_register(&s_vfs, 1);
    }
    ~SqliteTestDisk()
    {
        sqlite3_vfs_register(s_real, 1);
        sqlite3_vfs_unregister(&s_vfs);
    }
    SqliteTestDisk(const SqliteTestDisk&) = delete;
    SqliteTestDisk& operator=(const SqliteTestDisk&) = delete;

    // Bytes written to the folder's files since this was installed or last reset.
    static qint64 written()
    {
        const std::lock_guard lock(s_mutex);
        return s_written;
    }
    static void resetWritten()
    {
        const std::lock_guard lock(s_mutex);
        s_written = 0;
    }
    // The folder's files together, in bytes.
    static qint64 folderBytes(const QString& folder)
    {
        qint64 total = 0;
        for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files))
            total += file.size();
        return total;
    }

private:
    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        const int result = s_real->xOpen(s_real, name, file, flags, outFlags);
        if (result != SQLITE_OK || !file->pMethods)
            return result;
        const std::lock_guard lock(s_mutex);
        auto [found, added] = s_methods.try_emplace(file->pMethods, *file->pMethods);
        if (added) {
            found->second.xWrite = &SqliteTestDisk::write;
            found->second.xTruncate = &SqliteTestDisk::truncate;
            found->second.xClose = &SqliteTestDisk::close;
        }
        s_originals[file] = file->pMethods;
        s_names[file] = name ? QFileInfo(QString::fromUtf8(name)).absolutePath() : QString();
        file->pMethods = &found->second;
        return result;
    }

    static const sqlite3_io_methods* original(sqlite3_file* file)
    {
        const std::lock_guard lock(s_mutex);
        return s_originals.at(file);
    }

    static bool inFolder(sqlite3_file* file)
    {
        const std::lock_guard lock(s_mutex);
        const auto found = s_names.find(file);
        return found != s_names.end() && !s_options.folder.isEmpty()
            && QFileInfo(found->second).canonicalFilePath() == QFileInfo(s_options.folder).canonicalFilePath();
    }

    static int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
    {
        const sqlite3_io_methods* methods = original(file);
        if (s_options.everyWriteFails)
            return SQLITE_FULL;
        const bool counted = inFolder(file);
        if (counted && s_options.quotaBytes) {
            sqlite3_int64 size = 0;
            methods->xFileSize(file, &size);
            const qint64 growth = std::max<qint64>(0, offset + amount - size);
            if (growth > 0 && folderBytes(s_options.folder) + growth > *s_options.quotaBytes)
                return SQLITE_FULL;
        }
        const int result = methods->xWrite(file, data, amount, offset);
        if (counted && result == SQLITE_OK) {
            const std::lock_guard lock(s_mutex);
            s_written += amount;
        }
        return result;
    }

    static int truncate(sqlite3_file* file, sqlite3_int64 size)
    {
        if (s_options.everyWriteFails)
            return SQLITE_FULL;
        return original(file)->xTruncate(file, size);
    }

    static int close(sqlite3_file* file)
    {
        const sqlite3_io_methods* methods = original(file);
        {
            const std::lock_guard lock(s_mutex);
            s_originals.erase(file);
            s_names.erase(file);
        }
        file->pMethods = methods;
        return methods->xClose(file);
    }

    static inline sqlite3_vfs* s_real = nullptr;
    static inline sqlite3_vfs s_vfs {};
    static inline Options s_options;
    static inline std::mutex s_mutex;
    static inline qint64 s_written = 0;
    static inline std::map<const sqlite3_io_methods*, sqlite3_io_methods> s_methods;
    static inline std::map<sqlite3_file*, const sqlite3_io_methods*> s_originals;
    static inline std::map<sqlite3_file*, QString> s_names;
};
