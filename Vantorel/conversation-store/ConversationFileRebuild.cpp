#include "conversation-store/ConversationFileRebuild.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "conversation-store/ConversationStoreError.h"

namespace {

using Statement = ConversationDatabase::Statement;

const char* const kColumns = "id, title, created_at, updated_at, source_text, image_png, draft, messages, is_kept, "
                             "image_width, image_height";

// Adds the row ids one walk finds; a damaged page (or a missing index) ends that walk only.
void collect(ConversationDatabase& database, const char* sql, std::set<qint64>& rows,
    std::optional<qint64> from = std::nullopt, qint64* last = nullptr, bool* failed = nullptr)
{
    try {
        Statement walk(database, sql);
        if (from)
            walk.bindInt64(1, *from);
        while (walk.step()) {
            rows.insert(walk.columnInt64(0));
            if (last)
                *last = walk.columnInt64(0);
        }
    } catch (const ConversationStoreError&) {
        if (failed)
            *failed = true;
    }
}

void syncPath(const QString& path, int flags)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

void renameOrThrow(const QString& from, const QString& to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw ConversationStoreError::database(QString::fromLocal8Bit(std::strerror(errno)));
}

void removeWithCompanions(const QString& path)
{
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

}  // namespace

QString ConversationFileRebuild::freshPathFor(const QString& path)
{
    return path + QStringLiteral("-fresh");
}

void ConversationFileRebuild::removeLeftover(const QString& path)
{
    removeWithCompanions(freshPathFor(path));
}

QList<qint64> ConversationFileRebuild::reachableRows(ConversationDatabase& database)
{
    std::set<qint64> rows;
    collect(database, "SELECT rowid FROM conversations INDEXED BY sqlite_autoindex_conversations_1", rows);
    collect(database, "SELECT rowid FROM conversations INDEXED BY conversations_updated_at", rows);
    qint64 from = std::numeric_limits<qint64>::min();
    for (;;) {
        qint64 last = from;
        bool failed = false;
        collect(database, "SELECT rowid FROM conversations NOT INDEXED WHERE rowid >= ? ORDER BY rowid", rows, from,
            &last, &failed);
        if (!failed)
            break;
        // The walk met a damaged page after `last`: resume at the next row another walk found.
        const auto next = rows.upper_bound(std::max(last, from));
        if (next == rows.end())
            break;
        from = *next;
    }
    return QList<qint64>(rows.begin(), rows.end());
}

ConversationFileRebuild::Outcome ConversationFileRebuild::build(
    ConversationDatabase& database, const QString& freshPath, const QList<qint64>& rowids)
{
    removeWithCompanions(freshPath);
    {
        Statement attach(database, "ATTACH DATABASE ? AS fresh");
        attach.bindText(1, freshPath);
        attach.step();
    }
    Outcome outcome;
    try {
        // Synced once, whole, before it takes the old file's place (below).
        database.execute("PRAGMA fresh.journal_mode = MEMORY");
        database.execute("PRAGMA fresh.synchronous = OFF");
        database.execute("PRAGMA fresh.auto_vacuum = INCREMENTAL");
        // Statement by statement: a transaction begun for writing would take the old file too,
        // and SQLite writes to a file it writes in (the length in a shortened file's header).
        database.createSchema("fresh.");
        const QByteArray copyRow = QByteArray("INSERT INTO fresh.conversations (") + kColumns + ") SELECT " + kColumns
            + " FROM main.conversations WHERE rowid = ?";
        for (const qint64 rowid : rowids) {
            QByteArray id;
            // One row at a time, each in a transaction of its own: a read that meets a damaged
            // page ends the transaction it is in.
            try {
                {
                    Statement select(database, "SELECT id FROM main.conversations WHERE rowid = ?");
                    select.bindInt64(1, rowid);
                    if (!select.step())
                        continue;
                    id = select.columnUtf8(0);
                }
                Statement copy(database, copyRow.constData());
                copy.bindInt64(1, rowid);
                copy.step();
            } catch (const ConversationStoreError& error) {
                if (!error.isUnreadableData())
                    throw;
                ++outcome.unreadable;
                continue;
            }
            ++outcome.copied;
            // Its screenshot, pin state and streamed text as far as they can be read.
            for (const char* sql :
                {"INSERT INTO fresh.conversation_images (conversation_id, image_png) SELECT conversation_id, "
                 "image_png FROM main.conversation_images WHERE conversation_id = ?",
                    "INSERT INTO fresh.conversation_pins SELECT conversation_id, frame_x, frame_y, frame_width, "
                    "frame_height, first_visible_character, first_visible_line_offset FROM main.conversation_pins "
                    "WHERE conversation_id = ?",
                    "INSERT INTO fresh.conversation_answer_pieces (conversation_id, sequence, message_id, text) "
                    "SELECT conversation_id, sequence, message_id, text FROM main.conversation_answer_pieces "
                    "WHERE conversation_id = ?"}) {
                if (!database.hasImageTable() && std::strstr(sql, "conversation_images"))
                    continue;
                if (!database.hasPieceTable() && std::strstr(sql, "conversation_answer_pieces"))
                    continue;
                try {
                    Statement copy(database, sql);
                    copy.bindUtf8(1, id);
                    copy.step();
                } catch (const ConversationStoreError& error) {
                    if (!error.isUnreadableData())
                        throw;
                    qWarning("ConversationStore: a screenshot or pin state could not be read and stays behind");
                }
            }
        }
        database.execute("DETACH DATABASE fresh");
    } catch (...) {
        try {
            database.execute("DETACH DATABASE fresh");
        } catch (const ConversationStoreError&) { }
        removeWithCompanions(freshPath);
        throw;
    }
    syncPath(freshPath, O_RDONLY);
    return outcome;
}

void ConversationFileRebuild::putInPlace(const QString& path, const QString& freshPath, const QString& asidePath)
{
    // The log goes first, and with the file it belongs to: a log left beside another file
    // would be read into it. An empty log is only the one this run's connection made.
    const QString log = path + QStringLiteral("-wal");
    if (QFileInfo(log).size() > 0)
        renameOrThrow(log, asidePath + QStringLiteral("-wal"));
    else
        QFile::remove(log);
    renameOrThrow(path, asidePath);
    QFile::remove(path + QStringLiteral("-shm"));
    renameOrThrow(freshPath, path);
    syncPath(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY);
}
