#pragma once

#include <atomic>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "conversation-store/ConversationMessage.h"

struct sqlite3;
struct sqlite3_stmt;

// The one SQLite connection behind the conversation store: opening, the schema upgrade to
// version 4, the repair of answers left streaming, and the small routines every store
// operation uses. Used only from the store's own thread.
class ConversationDatabase {
public:
    static constexpr int kSchemaVersion = 4;
    static constexpr int kBusyTimeoutMs = 5000;

    // Opens (creating) the file; throws ConversationStoreError. A file that exists but may not
    // be written is opened read-only, in a way that creates no files beside it.
    explicit ConversationDatabase(const QString& path);
    // A second connection that only reads the same file, beside a connection that may write
    // it (`besideReadOnly` false) or beside one that reads it only.
    enum class Reader { beside };
    ConversationDatabase(const QString& path, Reader, bool besideReadOnly);
    // A connection to a file SQLite refuses as damaged (shorter than its header says, say),
    // to read from it what can still be read. Nothing is written to that file; a file the
    // user may not write is refused with ConversationStoreError::readOnly().
    enum class Salvage { damaged };
    ConversationDatabase(const QString& path, Salvage);
    ~ConversationDatabase();
    ConversationDatabase(const ConversationDatabase&) = delete;
    ConversationDatabase& operator=(const ConversationDatabase&) = delete;

    void migrateSchema();
    // Makes the tables of the current schema in an empty file attached as `schema`
    // ("fresh." for a file attached under that name).
    void createSchema(const char* schema);
    // Whether the file has the table of screenshots kept apart from their rows (a file of an
    // earlier build may not yet have it: its screenshots are in the rows).
    bool hasImageTable() const { return m_imageTable; }
    void ensureImageTable();
    // Whether the file has the table of text appended to streaming answers (made at opening
    // where there is room; see ConversationAnswerPieces).
    bool hasPieceTable() const { return m_pieceTable; }
    enum class Check { quick, full };
    // SQLite's own check of every page of the file: quick (the structure) or full (every index
    // against its rows as well). False when the file is damaged.
    bool passesCheck(Check check);
    // Gives the file's free pages back to the file system, where the file allows it
    // (incremental auto-vacuum); a failure only leaves them for later rows.
    void releaseFreePages();
    // Long statements of this connection stop (SQLITE_INTERRUPT) once `flag` is set.
    void interruptWhen(const std::atomic<bool>& flag);
    // Writes the file anew with only its rows (a VACUUM: the room it needs is that of the rows
    // left), so that it shrinks and keeps nothing of what was deleted; from then on it gives
    // freed pages back by itself. Throws when that fails.
    void compact();
    // Closing will not copy the log into the file (a file about to be set aside as it is).
    void leaveLogOnClose();
    // Marks answers left streaming as stopped. A row that cannot be read is skipped and left
    // as it is; the number skipped is the answer. Throws when a repaired row cannot be written.
    int repairInterruptedMessages();
    // The same for the rows named (by their stored id); the others are not read.
    int repairInterruptedMessages(const QStringList& ids);
    // Marks the answers of `messages` left generating as stopped; true when any was.
    static bool markInterrupted(QList<ConversationMessage>& messages);
    bool isReadOnly() const { return m_readOnly; }
    // Every stored id, from the primary-key index alone (no row is read).
    QStringList storedIds();

    // A prepared statement, finalised when it goes out of scope.
    class Statement {
    public:
        Statement(ConversationDatabase& database, const char* sql);
        ~Statement();
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;

        // True for a row, false when done; throws for anything else.
        bool step();
        void bindText(int position, const QString& text);
        void bindData(int position, const QByteArray& data);
        void bindDouble(int position, double value);
        void bindInt64(int position, qint64 value);
        void bindNull(int position);
        // UTF-8 bytes as they are, without a round trip through QString.
        void bindUtf8(int position, const QByteArray& utf8);
        // The value of `column` of the current row of `other`, with its type.
        void bindColumnValue(int position, const Statement& other, int column);
        // Ready to run again with new values.
        void reset();
        QString columnText(int column) const;
        QByteArray columnData(int column) const;
        bool isNull(int column) const;
        // A text column's bytes as stored (a NUL inside kept); null for NULL.
        QByteArray columnUtf8(int column) const;
        // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
        int columnType(int column) const;
        double columnDouble(int column) const;
        qint64 columnInt64(int column) const;

    private:
        void check(int result);
        ConversationDatabase& m_database;
        sqlite3_stmt* m_statement = nullptr;
    };

    void execute(const char* sql);
    int userVersion();
    // Runs `body` in a write transaction (BEGIN IMMEDIATE), rolling back when it throws.
    void withTransaction(const std::function<void()>& body);
    // A TRUNCATE checkpoint. A checkpoint that finds the database busy (another connection
    // reading) is not a failure: the write itself is already safe in the log.
    void checkpoint();
    // The same, for when a checkpoint is only housekeeping (at start-up): one that cannot
    // complete — a full disk, a read-only file — leaves the log in place, where every reader
    // still finds its pages. False when it did not complete.
    bool checkpointIfPossible();
    // SQLite's primary result code of the last failed call (SQLITE_CORRUPT, SQLITE_FULL, …).
    int lastErrorCode() const;
    QString errorMessage() const;
    [[noreturn]] void fail() const;

    static std::optional<QList<ConversationMessage>> decodeMessages(const QByteArray& data);

private:
    bool hasColumn(const char* table, const char* column);
    bool hasTable(const char* table);
    void open(const QString& path, bool readOnly, bool immutableAllowed = true);

    sqlite3* m_handle = nullptr;
    bool m_readOnly = false;
    bool m_imageTable = false;
    bool m_pieceTable = false;
};
