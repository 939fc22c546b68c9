#include "conversation-store/ConversationDatabase.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "conversation-store/ConversationStoreError.h"
#include "shell/LocalizedText.h"

namespace {

// The schema, for the file itself ("main.") or for a file attached beside it.
QByteArray createConversations(const char* schema)
{
    return QByteArray("CREATE TABLE IF NOT EXISTS ") + schema
        + "conversations ("
          "id TEXT PRIMARY KEY NOT NULL, "
          "title TEXT NOT NULL, "
          "created_at REAL NOT NULL, "
          "updated_at REAL NOT NULL, "
          "source_text TEXT NOT NULL, "
          "image_png BLOB, "
          "draft TEXT NOT NULL, "
          "messages BLOB NOT NULL, "
          "is_kept INTEGER NOT NULL DEFAULT 0)";
}

QByteArray createIndex(const char* schema)
{
    return QByteArray("CREATE INDEX IF NOT EXISTS ") + schema
        + "conversations_updated_at ON conversations(updated_at DESC)";
}

QByteArray createPins(const char* schema)
{
    return QByteArray("CREATE TABLE IF NOT EXISTS ") + schema
        + "conversation_pins ("
          "conversation_id TEXT PRIMARY KEY NOT NULL REFERENCES conversations(id) ON DELETE CASCADE, "
          "frame_x REAL NOT NULL, "
          "frame_y REAL NOT NULL, "
          "frame_width REAL NOT NULL, "
          "frame_height REAL NOT NULL, "
          "first_visible_character INTEGER NOT NULL DEFAULT 0, "
          "first_visible_line_offset REAL NOT NULL DEFAULT 0)";
}

// The screenshots, apart from the rows: a row is rewritten whole by every save of its text,
// and a screenshot inside it would be written again with it.
QByteArray createImages(const char* schema)
{
    return QByteArray("CREATE TABLE IF NOT EXISTS ") + schema
        + "conversation_images ("
          "conversation_id TEXT PRIMARY KEY NOT NULL REFERENCES conversations(id) ON DELETE CASCADE, "
          "image_png BLOB NOT NULL)";
}

// The text an answer gained while it streams, one row per save: a save then writes the new
// text alone, not the conversation's row again. The row takes the pieces back with the
// conversation's next full save (at the latest when the answer ends, or at the next opening).
QByteArray createPieces(const char* schema)
{
    return QByteArray("CREATE TABLE IF NOT EXISTS ") + schema
        + "conversation_answer_pieces ("
          "conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE, "
          "sequence INTEGER NOT NULL, "
          "message_id TEXT NOT NULL, "
          "text TEXT NOT NULL, "
          "PRIMARY KEY (conversation_id, sequence)) WITHOUT ROWID";
}

// Whether the user means the file not to be written: no write permission for them, or a mode
// without any write bit (which even a superuser's process honours here).
bool isProtectedFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    const QFileDevice::Permissions permissions = info.permissions();
    return !info.isWritable()
        || !(permissions & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther));
}

}  // namespace

ConversationDatabase::ConversationDatabase(const QString& path)
{
    open(path, isProtectedFile(path));
    // SQLite falls back to reading by itself when the file cannot be opened for writing; such
    // a connection would leave unwritable -wal and -shm files behind, so it is reopened.
    if (!m_readOnly && sqlite3_db_readonly(m_handle, "main") == 1) {
        sqlite3_close(m_handle);
        m_handle = nullptr;
        open(path, true);
    }
}

ConversationDatabase::ConversationDatabase(const QString& path, Reader, bool besideReadOnly)
{
    // Beside a writer the file changes under this connection, so it may never be "immutable".
    open(path, true, besideReadOnly);
}

ConversationDatabase::ConversationDatabase(const QString& path, Salvage)
{
    if (isProtectedFile(path))
        throw ConversationStoreError::readOnly();
    // Written through it: only the files attached beside it, which it creates.
    const int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_handle,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (opened != SQLITE_OK) {
        const QString message = m_handle ? QString::fromUtf8(sqlite3_errmsg(m_handle)) : QString();
        sqlite3_close(m_handle);
        m_handle = nullptr;
        throw ConversationStoreError::database(message, opened & 0xff);
    }
    sqlite3_busy_timeout(m_handle, kBusyTimeoutMs);
    try {
        // Makes SQLite read a file shorter than its header says as far as it goes.
        execute("PRAGMA writable_schema = ON");
        execute("PRAGMA foreign_keys = ON");
    } catch (...) {
        sqlite3_close(m_handle);
        m_handle = nullptr;
        throw;
    }
    try {
        m_imageTable = hasTable("conversation_images");
    } catch (const ConversationStoreError&) {
        m_imageTable = false;
    }
    try {
        m_pieceTable = hasTable("conversation_answer_pieces");
    } catch (const ConversationStoreError&) {
        m_pieceTable = false;
    }
}

void ConversationDatabase::open(const QString& path, bool readOnly, bool immutableAllowed)
{
    m_readOnly = readOnly;
    QByteArray file = path.toUtf8();
    // A new file gives back to the file system the pages of what is deleted from it; the
    // setting takes only before the file's first page is written (or with a VACUUM).
    const bool newFile = !readOnly && QFileInfo(path).size() == 0;
    int flags = SQLITE_OPEN_FULLMUTEX;
    if (readOnly) {
        // Without a log to read, "immutable" reads the file alone and makes no -wal or -shm;
        // with one (left by a crash), its pages must be read, so the log is used as it is.
        const bool pendingLog = !immutableAllowed || QFileInfo::exists(path + QStringLiteral("-wal"));
        file = QUrl::fromLocalFile(path).toEncoded() + (pendingLog ? "?mode=ro" : "?mode=ro&immutable=1");
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
    } else {
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    }
    const int opened = sqlite3_open_v2(file.constData(), &m_handle, flags, nullptr);
    if (opened != SQLITE_OK) {
        const QString message = m_handle ? QString::fromUtf8(sqlite3_errmsg(m_handle))
                                         : localizedText(QStringLiteral("无法打开数据库"));
        sqlite3_close(m_handle);
        m_handle = nullptr;
        throw ConversationStoreError::database(message, opened & 0xff);
    }
    sqlite3_busy_timeout(m_handle, kBusyTimeoutMs);
    try {
        if (readOnly) {
            execute("PRAGMA foreign_keys = ON");
        } else {
            if (newFile)
                execute("PRAGMA auto_vacuum = INCREMENTAL");
            for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
                     "PRAGMA foreign_keys = ON", "PRAGMA secure_delete = ON"})
                execute(pragma);
        }
    } catch (...) {
        sqlite3_close(m_handle);
        m_handle = nullptr;
        throw;
    }
}

ConversationDatabase::~ConversationDatabase()
{
    if (m_handle)
        sqlite3_close(m_handle);
}

QString ConversationDatabase::errorMessage() const
{
    if (!m_handle)
        return localizedText(QStringLiteral("无法打开数据库"));
    return QString::fromUtf8(sqlite3_errmsg(m_handle));
}

void ConversationDatabase::fail() const
{
    throw ConversationStoreError::database(errorMessage(), lastErrorCode());
}

void ConversationDatabase::execute(const char* sql)
{
    // Statements whose rows we do not need (PRAGMA journal_mode answers one).
    Statement statement(*this, sql);
    while (statement.step()) { }
}

int ConversationDatabase::userVersion()
{
    Statement statement(*this, "PRAGMA user_version");
    if (!statement.step())
        throw ConversationStoreError::invalidRecord();
    return int(statement.columnInt64(0));
}

bool ConversationDatabase::hasColumn(const char* table, const char* column)
{
    Statement statement(*this, (QByteArray("PRAGMA table_info(") + table + ")").constData());
    while (statement.step()) {
        if (statement.columnText(1) == QLatin1String(column))
            return true;
    }
    return false;
}

void ConversationDatabase::migrateSchema()
{
    const int version = userVersion();
    if (version > kSchemaVersion)
        throw ConversationStoreError::unsupportedVersion(version);
    if (version != kSchemaVersion) {
        if (version <= 2) {
            withTransaction([&] {
                if (version == 0) {
                    execute(createConversations("main.").constData());
                    execute(createIndex("main.").constData());
                }
                execute(createPins("main.").constData());
                // Each column is added only when missing, so a file that already has one (an
                // interrupted upgrade, or a table made by another build) still reaches version 4.
                if (!hasColumn("conversations", "image_width"))
                    execute("ALTER TABLE conversations ADD COLUMN image_width REAL");
                if (!hasColumn("conversations", "image_height"))
                    execute("ALTER TABLE conversations ADD COLUMN image_height REAL");
                execute("PRAGMA user_version = 3");
            });
        }
        if (version >= 1 && version <= 3) {
            // The file is written anew anyway: from now on it gives freed pages back.
            execute("PRAGMA auto_vacuum = INCREMENTAL");
            execute("VACUUM");
        }
        checkpoint();
        execute("PRAGMA user_version = 4");
        checkpoint();
    }
    m_imageTable = hasTable("conversation_images");
    if (!m_imageTable && !m_readOnly) {
        try {
            ensureImageTable();
        } catch (const ConversationStoreError& error) {
            // A full disk: the first save that has room makes it. Until then screenshots are
            // read from the rows, where files of an earlier build keep them.
            qWarning("ConversationDatabase: the screenshot table waits for room: %s", error.what());
        }
    }
    m_pieceTable = hasTable("conversation_answer_pieces");
    if (!m_pieceTable && !m_readOnly) {
        try {
            execute(createPieces("main.").constData());
            m_pieceTable = true;
        } catch (const ConversationStoreError& error) {
            // Until there is room for it, every save writes its conversation's row whole.
            qWarning("ConversationDatabase: the table of streamed text waits for room: %s", error.what());
        }
    }
}

void ConversationDatabase::ensureImageTable()
{
    if (m_imageTable)
        return;
    execute(createImages("main.").constData());
    m_imageTable = true;
}

void ConversationDatabase::createSchema(const char* schema)
{
    execute(createConversations(schema).constData());
    execute(createIndex(schema).constData());
    execute(createPins(schema).constData());
    // The two image columns stand last, as the upgrade of older files adds them.
    execute((QByteArray("ALTER TABLE ") + schema + "conversations ADD COLUMN image_width REAL").constData());
    execute((QByteArray("ALTER TABLE ") + schema + "conversations ADD COLUMN image_height REAL").constData());
    execute(createImages(schema).constData());
    execute(createPieces(schema).constData());
    execute((QByteArray("PRAGMA ") + schema + "user_version = " + QByteArray::number(kSchemaVersion)).constData());
}

bool ConversationDatabase::hasTable(const char* table)
{
    Statement statement(*this, "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = ?");
    statement.bindUtf8(1, QByteArray(table));
    return statement.step();
}

bool ConversationDatabase::passesCheck(Check check)
{
    try {
        Statement statement(*this, check == Check::quick ? "PRAGMA quick_check" : "PRAGMA integrity_check");
        return statement.step() && statement.columnText(0) == QLatin1String("ok") && !statement.step();
    } catch (const ConversationStoreError& error) {
        if (error.isUnreadableData())
            return false;
        throw;
    }
}

void ConversationDatabase::releaseFreePages()
{
    if (m_readOnly)
        return;
    try {
        {
            Statement mode(*this, "PRAGMA auto_vacuum");
            // 2: incremental. A file made before that setting keeps its free pages for later rows.
            if (!mode.step() || mode.columnInt64(0) != 2)
                return;
        }
        execute("PRAGMA incremental_vacuum");
        checkpoint();
    } catch (const ConversationStoreError& error) {
        // Housekeeping only: the deletion itself is committed.
        qWarning("ConversationDatabase: free pages stay in the file for now: %s", error.what());
    }
}

void ConversationDatabase::compact()
{
    execute("PRAGMA auto_vacuum = INCREMENTAL");
    execute("VACUUM");
    checkpoint();
}

void ConversationDatabase::interruptWhen(const std::atomic<bool>& flag)
{
    sqlite3_progress_handler(
        m_handle, 1000,
        [](void* stop) { return static_cast<const std::atomic<bool>*>(stop)->load(std::memory_order_relaxed) ? 1 : 0; },
        const_cast<std::atomic<bool>*>(&flag));
}

void ConversationDatabase::leaveLogOnClose()
{
    sqlite3_db_config(m_handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

int ConversationDatabase::repairInterruptedMessages()
{
    if (m_readOnly)
        return 0;
    // The rows are read outside the write transaction: SQLite ends a transaction in which a
    // read meets a damaged page. The ids come from the primary-key index alone, and each row
    // is then read on its own, so a damaged page costs the rows on it and not the others.
    return repairInterruptedMessages(storedIds());
}

QStringList ConversationDatabase::storedIds()
{
    QStringList ids;
    Statement select(*this, "SELECT id FROM conversations INDEXED BY sqlite_autoindex_conversations_1");
    while (select.step())
        ids.append(select.columnText(0));
    return ids;
}

bool ConversationDatabase::markInterrupted(QList<ConversationMessage>& messages)
{
    bool any = false;
    for (ConversationMessage& message : messages) {
        if (message.status != ConversationMessageStatus::generating)
            continue;
        message.status = ConversationMessageStatus::stopped;
        message.error = localizedText(QStringLiteral("上次生成已中断，可以重试。"));
        any = true;
    }
    return any;
}

int ConversationDatabase::repairInterruptedMessages(const QStringList& ids)
{
    // A file that may not be written is only read: its unreadable rows are still counted.
    int unreadable = 0;
    QList<QPair<QString, QList<ConversationMessage>>> changed;
    for (const QString& id : ids) {
        if (QUuid::fromString(id).isNull())
            continue;
        std::optional<QList<ConversationMessage>> messages;
        try {
            Statement select(*this, "SELECT messages FROM conversations WHERE id = ?");
            select.bindText(1, id);
            if (!select.step())
                continue;
            messages = decodeMessages(select.columnData(0));
        } catch (const ConversationStoreError& error) {
            if (!error.isUnreadableData())
                throw;
            ++unreadable;
            continue;
        }
        if (messages && markInterrupted(*messages))
            changed.append({id, *messages});
    }
    if (changed.isEmpty() || m_readOnly)
        return unreadable;
    // Only this connection writes the file (one instance of the program), so the rows read
    // above are still current.
    withTransaction([&] {
        for (const auto& [id, messages] : changed) {
            Statement update(*this, "UPDATE conversations SET messages = ? WHERE id = ?");
            update.bindData(1, ConversationMessage::encodeList(messages));
            update.bindText(2, id);
            update.step();
        }
    });
    return unreadable;
}

void ConversationDatabase::withTransaction(const std::function<void()>& body)
{
    execute("BEGIN IMMEDIATE");
    try {
        body();
    } catch (...) {
        sqlite3_exec(m_handle, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    if (sqlite3_exec(m_handle, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const QString message = errorMessage();
        const int code = lastErrorCode();
        sqlite3_exec(m_handle, "ROLLBACK", nullptr, nullptr, nullptr);
        throw ConversationStoreError::database(message, code);
    }
}

void ConversationDatabase::checkpoint()
{
    const int result = sqlite3_wal_checkpoint_v2(m_handle, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (result == SQLITE_BUSY || result == SQLITE_LOCKED)
        return;
    if (result != SQLITE_OK)
        fail();
}

bool ConversationDatabase::checkpointIfPossible()
{
    if (m_readOnly)
        return false;
    const int result = sqlite3_wal_checkpoint_v2(m_handle, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (result == SQLITE_OK)
        return true;
    qWarning("ConversationDatabase: the log stays until a later checkpoint: %s", qPrintable(errorMessage()));
    return false;
}

int ConversationDatabase::lastErrorCode() const
{
    return m_handle ? sqlite3_errcode(m_handle) & 0xff : SQLITE_CANTOPEN;
}

static_assert(SQLITE_IOERR == 10 && SQLITE_CORRUPT == 11 && SQLITE_NOTADB == 26,
    "ConversationStoreError::isUnreadableData names these codes by number");

std::optional<QList<ConversationMessage>> ConversationDatabase::decodeMessages(const QByteArray& data)
{
    return ConversationMessage::decodeList(data);
}

ConversationDatabase::Statement::Statement(ConversationDatabase& database, const char* sql)
    : m_database(database)
{
    const int result = sqlite3_prepare_v2(database.m_handle, sql, -1, &m_statement, nullptr);
    if (result != SQLITE_OK || !m_statement) {
        const QString message = database.errorMessage();
        const int code = database.lastErrorCode();
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        throw ConversationStoreError::database(message, code);
    }
}

ConversationDatabase::Statement::~Statement()
{
    sqlite3_finalize(m_statement);
}

void ConversationDatabase::Statement::check(int result)
{
    if (result != SQLITE_OK)
        m_database.fail();
}

bool ConversationDatabase::Statement::step()
{
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    m_database.fail();
}

void ConversationDatabase::Statement::bindText(int position, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    check(sqlite3_bind_text64(
        m_statement, position, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void ConversationDatabase::Statement::bindData(int position, const QByteArray& data)
{
    // Empty bytes are a zero-length blob, never NULL.
    if (data.isEmpty())
        check(sqlite3_bind_zeroblob(m_statement, position, 0));
    else
        check(sqlite3_bind_blob64(
            m_statement, position, data.constData(), sqlite3_uint64(data.size()), SQLITE_TRANSIENT));
}

void ConversationDatabase::Statement::bindDouble(int position, double value)
{
    check(sqlite3_bind_double(m_statement, position, value));
}

void ConversationDatabase::Statement::bindInt64(int position, qint64 value)
{
    check(sqlite3_bind_int64(m_statement, position, value));
}

void ConversationDatabase::Statement::bindNull(int position)
{
    check(sqlite3_bind_null(m_statement, position));
}

void ConversationDatabase::Statement::bindUtf8(int position, const QByteArray& utf8)
{
    check(sqlite3_bind_text64(
        m_statement, position, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void ConversationDatabase::Statement::bindColumnValue(int position, const Statement& other, int column)
{
    check(sqlite3_bind_value(m_statement, position, sqlite3_column_value(other.m_statement, column)));
}

void ConversationDatabase::Statement::reset()
{
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

QByteArray ConversationDatabase::Statement::columnUtf8(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    if (!text)
        return {};
    return QByteArray(text, sqlite3_column_bytes(m_statement, column));
}

int ConversationDatabase::Statement::columnType(int column) const
{
    return sqlite3_column_type(m_statement, column);
}

QString ConversationDatabase::Statement::columnText(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    if (!text)
        return {};
    return QString::fromUtf8(text, sqlite3_column_bytes(m_statement, column));
}

QByteArray ConversationDatabase::Statement::columnData(int column) const
{
    const void* blob = sqlite3_column_blob(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    if (!blob || size <= 0)
        return QByteArray("");
    return QByteArray(static_cast<const char*>(blob), size);
}

bool ConversationDatabase::Statement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

double ConversationDatabase::Statement::columnDouble(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

qint64 ConversationDatabase::Statement::columnInt64(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}
