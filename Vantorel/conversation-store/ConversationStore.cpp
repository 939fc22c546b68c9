/*
 * Stores conversations and their pins in one SQLite file, lists and searches them, and moves to a
 * rebuilt file when the old one is damaged. Reads and writes first call settleStartupSweep, which
 * takes over what the background sweep found, and then run their SQL through withRecovery. A
 * recovery replaces both m_database and m_catalog, so neither may be held by reference across one.
 * Writes tell the catalog only after they succeed. While an answer streams, m_streamed remembers
 * what was last saved, so that a save can write just the added text.
 */
#include "conversation-store/ConversationStore.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "conversation-store/ConversationAnswerPieces.h"
#include "conversation-store/ConversationDatabase.h"
#include "conversation-store/ConversationSearchCondition.h"
#include "conversation-store/ConversationStoreError.h"
#include "platform/EventLoopDrain.h"
#include "platform/GraphemeClusters.h"
#include "shell/LocalizedText.h"
#include "shell/PreferenceMigration.h"
#include "shell/PrivateFolder.h"

namespace {

using Statement = ConversationDatabase::Statement;

// Rows, pins, pieces and the catalog are keyed by this one spelling. SQLite compares the ids as
// text, so a lower-case id would miss its row.
QString idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QThreadPool& openerPool()
{
    static QThreadPool pool;
    // The opening thread is needed once at start-up: it does not wait Qt's 30 s for more.
    static const bool expiring = (pool.setExpiryTimeout(2000), true);
    Q_UNUSED(expiring);
    // An opening still under way when the program ends resumes its caller before the exit.
    static const bool drained = (drainAtExit(&pool), true);
    Q_UNUSED(drained);
    return pool;
}

}  // namespace

// The order matters: the file is opened and migrated, replaced if it is damaged, then streamed
// text is folded into the rows, and only then does the catalog start its own reading. When this
// throws, no store exists.
ConversationStore::ConversationStore(std::optional<QString> directory, std::function<void()> holdStartupSweep)
{
    // One thread that does not expire runs the tasks of this pool one after another.
    m_executor.setMaxThreadCount(1);
    m_executor.setExpiryTimeout(-1);
    m_directory = directory ? *directory : conversationStorageDirectory();
    QDir folder(m_directory);
    if (!folder.exists() && !makePrivatePath(m_directory))
        throw ConversationStoreError::database(localizedText(QStringLiteral("无法创建文件夹“%@”。"), {m_directory}));
    m_path = folder.filePath(QStringLiteral("history.sqlite3"));
    ConversationFileRebuild::removeLeftover(m_path);
    std::exception_ptr damage;
    try {
        m_database = std::make_unique<ConversationDatabase>(m_path);
        m_database->migrateSchema();
    } catch (const ConversationStoreError& error) {
        // SQLite refuses a file shorter than its header says, and one whose schema cannot be
        // read: only a fresh file holds the rows that can still be read from it.
        if (!error.isUnreadableData() || (m_database && m_database->isReadOnly()))
            throw;
        damage = std::current_exception();
    }
    if (damage) {
        // The failed connection is closed before the file is opened again for salvage.
        m_database.reset();
        try {
            m_database = std::make_unique<ConversationDatabase>(m_path, ConversationDatabase::Salvage::damaged);
        } catch (const ConversationStoreError&) {
            // The caller gets the error that first showed the damage, not the one from the salvage
            // attempt.
            std::rethrow_exception(damage);
        }
        if (!recoverDamagedFile())
            std::rethrow_exception(damage);
    }
    QList<QByteArray> folded;
    try {
        // Text a run that ended mid-answer saved beside its row goes back into the row, so
        // that every reader of rows sees it; the repair then marks the answer interrupted.
        folded = ConversationAnswerPieces::foldAll(*m_database);
    } catch (const ConversationStoreError& error) {
        // A full disk: a conversation read still shows its pieces; the next opening tries again.
        qWarning("ConversationStore: streamed text stays beside its rows for now: %s", error.what());
    }
    // A catalog exists at this point only if the recovery above made one. It may have read these
    // rows before the text was folded into them, so it is told of each.
    if (m_catalog) {
        for (const QByteArray& id : std::as_const(folded))
            m_catalog->noteChanged(id);
    }
    m_database->checkpointIfPossible();
    // Reading every row (and every screenshot's pages on the way to its messages) is left to
    // the catalog's sweep; until it is settled, a conversation read here is repaired as it is read.
    if (!m_catalog)
        m_catalog = std::make_unique<ConversationHistoryCatalog>(
            database(), m_path, ConversationHistoryCatalog::Continuation {}, std::move(holdStartupSweep));
}

// Recovery can leave the store without a connection when the file cannot be opened again. Each
// operation that needs one then fails here with an error instead of using a null pointer.
ConversationDatabase& ConversationStore::database()
{
    if (!m_database)
        throw ConversationStoreError::database(localizedText(QStringLiteral("无法打开数据库")));
    return *m_database;
}

// Copies the rows that can still be reached into a fresh file and puts it in the place of the
// damaged one, which is set aside. True means that the store now works on the rebuilt file. If
// listing the rows or building the copy fails, the old connection stays in use; after a failed
// move the file at m_path is opened again and the result is still false.
bool ConversationStore::recoverDamagedFile()
{
    if (!m_database || m_database->isReadOnly())
        return false;
    // This reference is valid until m_database is reset below, so the copying has to be finished
    // by then.
    ConversationDatabase& source = *m_database;
    QList<qint64> rowids;
    try {
        rowids = ConversationFileRebuild::reachableRows(source);
    } catch (const ConversationStoreError& error) {
        qWarning("ConversationStore: the damaged history file stays in use: %s", error.what());
        return false;
    }
    // Taken before the catalog is destroyed and handed to whichever catalog replaces it, so that
    // the new one carries on from the old one's state.
    const ConversationHistoryCatalog::Continuation carried = m_catalog ? m_catalog->continuation()
                                                                       : ConversationHistoryCatalog::Continuation {};
    // The sweep's connection and the index's statements go first: the file changes under them.
    m_catalog.reset();
    const QString fresh = ConversationFileRebuild::freshPathFor(m_path);
    ConversationFileRebuild::Outcome outcome;
    try {
        outcome = ConversationFileRebuild::build(source, fresh, rowids);
    } catch (const ConversationStoreError& error) {
        qWarning("ConversationStore: the damaged history file stays in use: %s", error.what());
        // The old catalog is already gone, and saves, reads and listings use m_catalog without a
        // test, so the file that stays in use gets a new one.
        m_catalog = std::make_unique<ConversationHistoryCatalog>(source, m_path, carried);
        return false;
    }
    const QString aside = asidePathFor(m_path);
    m_database->leaveLogOnClose();
    // The connection is closed before the files trade places, because it would go on using the
    // file it had opened.
    m_database.reset();
    bool placed = true;
    try {
        ConversationFileRebuild::putInPlace(m_path, fresh, aside);
    } catch (const ConversationStoreError& error) {
        qWarning("ConversationStore: the rebuilt history file could not take the old one's place: %s", error.what());
        placed = false;
    }
    try {
        // This runs whether or not the move succeeded: the store needs a connection again in both
        // cases, and placed only decides the result and the notice.
        m_database = std::make_unique<ConversationDatabase>(m_path);
        m_database->migrateSchema();
    } catch (const ConversationStoreError& error) {
        // Every later operation reports that the history cannot be opened.
        qWarning("ConversationStore: the history file could not be opened again: %s", error.what());
        m_database.reset();
        return false;
    }
    m_catalog = std::make_unique<ConversationHistoryCatalog>(*m_database, m_path, carried);
    if (!placed)
        return false;
    {
        // takeRecoveryNotice reads the same field under this lock and may be called from another
        // thread.
        const std::lock_guard lock(m_recoveryMutex);
        m_recovery = Recovery {outcome.copied, aside};
    }
    m_unreadableRecords = outcome.unreadable;
    // The new file has not been checked yet, so damage met in it later gets its own full check.
    m_damageChecked = false;
    // Each streaming conversation's next save writes it whole into the new file.
    m_streamed.clear();
    return true;
}

// Finds a free name beside the file. If the stamped name is taken, "-2" is added, then "-3" and so
// on. A log left under a name counts as taken too, since SQLite would pair it with a database
// placed there.
QString ConversationStore::asidePathFor(const QString& path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo::exists(aside + QStringLiteral("-wal")); ++n)
        aside = path + QStringLiteral(".damaged-") + stamp + QStringLiteral("-") + QString::number(n);
    return aside;
}

bool ConversationStore::recoverAfterDamage()
{
    // Once per file: the full check reads all of it.
    if (m_damageChecked || !m_database || m_database->isReadOnly())
        return false;
    // Set before the check, so that a check that throws is not repeated for every later error.
    m_damageChecked = true;
    // A sound structure means that the error had another cause, and a rebuild would not help.
    if (m_database->passesCheck(ConversationDatabase::Check::full))
        return false;
    return recoverDamagedFile();
}

// Gives the notice once: the exchange empties the field, so a second call finds nothing until
// another recovery takes place.
std::optional<QString> ConversationStore::takeRecoveryNotice()
{
    const std::lock_guard lock(m_recoveryMutex);
    if (!m_recovery)
        return std::nullopt;
    const Recovery recovery = *std::exchange(m_recovery, std::nullopt);
    return localizedText(
        QStringLiteral("本地 AI 历史记录文件已损坏，能读取的 %@ 条会话已移入新文件；原文件保留在“%@”。"),
        {QString::number(recovery.copied), QDir::toNativeSeparators(recovery.asidePath)});
}

// May block, since the number is not settled until the sweep has read every row.
int ConversationStore::unreadableRecordCount()
{
    settleStartupSweep(true);
    return m_unreadableRecords;
}

// Takes over the sweep's findings before an operation touches the file. With wait false it does
// not wait for a sweep that is still reading, so ordinary calls stay quick; with wait true it
// returns after the sweep has ended. A damaged file is replaced first, as its index would describe
// rows of the old file.
void ConversationStore::settleStartupSweep(bool wait)
{
    if (!m_catalog)
        return;
    if (m_catalog->sweepFoundDamage() && recoverDamagedFile())
        return;
    // Damage still reported here means that the rebuild just failed, so it is not tried a second
    // time in the same call.
    if (wait && !m_catalog->sweepFoundDamage()) {
        // Waits for the sweep: it may yet find damage.
        m_catalog->waitForSweep();
        if (m_catalog->sweepFoundDamage() && recoverDamagedFile()) {
            // The rebuilt file has a new catalog with a sweep of its own, and the caller asked for
            // that one to be over as well.
            settleStartupSweep(true);
            return;
        }
    }
    // No value means that there is no new count, and the earlier one stays.
    if (const std::optional<int> unreadable = m_catalog->settle(wait))
        m_unreadableRecords = *unreadable;
}

bool ConversationStore::isReadOnly() const
{
    return m_database && m_database->isReadOnly();
}

// Called before a write begins, so a read-only file is refused before any statement runs. A
// missing connection is reported first, by database().
void ConversationStore::requireWritable()
{
    if (database().isReadOnly())
        throw ConversationStoreError::readOnly();
}

ConversationStore::~ConversationStore()
{
    // Tasks may still use the store, so they finish before its members are destroyed.
    m_executor.waitForDone();
}

// Opening can take long, so the constructor runs on the opener thread and its error travels
// through the future. The directory is copied into the task, which may outlive the caller's
// argument.
QCoro::Task<std::shared_ptr<ConversationStore>> ConversationStore::open(std::optional<QString> directory)
{
    auto future = QtConcurrent::run(
        &openerPool(), [directory] { return std::make_shared<ConversationStore>(directory); });
    return unwrapped(std::move(future));
}

// Writes only the text added since the last save, as a numbered piece beside the row. False means
// that nothing was saved this way and the caller must write the whole conversation: it is not
// streaming, more than the text changed, or the piece could not be written.
bool ConversationStore::saveAppendedText(const AIConversation& c)
{
    const auto streamed = m_streamed.find(c.id);
    if (streamed == m_streamed.end())
        return false;
    const std::optional<ConversationAnswerPieces::Piece> piece = ConversationAnswerPieces::appended(streamed->saved, c);
    if (!piece || !database().hasPieceTable())
        return false;
    try {
        ConversationAnswerPieces::append(database(), idText(c.id).toUtf8(), streamed->nextSequence, *piece);
    } catch (const ConversationStoreError& error) {
        // Saved whole instead, which meets a damaged page as every other write does.
        qWarning("ConversationStore: the streamed text is saved with its conversation: %s", error.what());
        // Forgetting the state makes the full save that follows the new starting point.
        m_streamed.erase(streamed);
        return false;
    }
    // Moved on only after the piece is stored, since the next difference is taken against this
    // copy; moving earlier would lose text after a failure. The first piece after a full save has
    // number 0, the next one 1.
    streamed->saved = c;
    ++streamed->nextSequence;
    m_catalog->noteStreamed(idText(c.id).toUtf8(), c);
    return true;
}

void ConversationStore::save(const AIConversation& c)
{
    settleStartupSweep(false);
    requireWritable();
    // While an answer streams, a save that only adds to its text writes that text alone.
    if (saveAppendedText(c))
        return;
    // Dropped before the write, so that a failed save leaves no starting point that the file does
    // not match. The next save then writes everything again.
    m_streamed.remove(c.id);
    withRecovery([&] {
        // Fetched inside the lambda, because a recovery replaces the connection and a repeated run
        // must use the new one.
        ConversationDatabase& db = database();
        db.ensureImageTable();
        // The row, its screenshot and the removal of its pieces succeed or fail together.
        // Otherwise a crash could leave pieces beside a row that already contains their text.
        db.withTransaction([&] {
            // The row holds no screenshot: its own table does (below), so that saving the text
            // again, every second while an answer streams, does not write the screenshot again.
            Statement s(db,
                "INSERT INTO conversations (id, title, created_at, updated_at, source_text, image_png, draft, "
                "messages, is_kept, image_width, image_height) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                "ON CONFLICT(id) DO UPDATE SET title = excluded.title, created_at = excluded.created_at, "
                "updated_at = excluded.updated_at, source_text = excluded.source_text, image_png = excluded.image_png, "
                "draft = excluded.draft, messages = excluded.messages, is_kept = excluded.is_kept, "
                "image_width = excluded.image_width, image_height = excluded.image_height");
            s.bindText(1, idText(c.id));
            s.bindText(2, c.title);
            s.bindDouble(3, c.createdAt);
            s.bindDouble(4, c.updatedAt);
            s.bindText(5, c.sourceText);
            // An update also clears a screenshot kept in the row itself, so readConversation
            // cannot fall back to an outdated one.
            s.bindNull(6);
            s.bindText(7, c.draft);
            s.bindData(8, ConversationMessage::encodeList(c.messages));
            s.bindInt64(9, c.isKept ? 1 : 0);
            // The size is stored as a pair or not at all: a width of 300 with a height of 0 or
            // infinity becomes two NULLs, which are read back as no size.
            const bool sized = c.imagePointSize && std::isfinite(c.imagePointSize->width())
                && std::isfinite(c.imagePointSize->height()) && c.imagePointSize->width() > 0
                && c.imagePointSize->height() > 0;
            if (sized) {
                s.bindDouble(10, c.imagePointSize->width());
                s.bindDouble(11, c.imagePointSize->height());
            } else {
                s.bindNull(10);
                s.bindNull(11);
            }
            s.step();
            if (c.imagePNG) {
                // Written when it differs from the stored one, which is only read to compare.
                Statement image(db,
                    "INSERT INTO main.conversation_images (conversation_id, image_png) VALUES (?, ?) "
                    "ON CONFLICT(conversation_id) DO UPDATE SET image_png = excluded.image_png "
                    "WHERE image_png IS NOT excluded.image_png");
                image.bindText(1, idText(c.id));
                image.bindData(2, *c.imagePNG);
                image.step();
            } else {
                Statement image(db, "DELETE FROM main.conversation_images WHERE conversation_id = ?");
                image.bindText(1, idText(c.id));
                image.step();
            }
            // The row now holds all of the text.
            ConversationAnswerPieces::remove(db, idText(c.id).toUtf8());
        });
    });
    m_catalog->noteWritten(idText(c.id).toUtf8());
    // Only a conversation whose last message is still generating can go on by pieces. The count
    // starts at 0 because the transaction has just removed the earlier pieces.
    if (!c.messages.isEmpty() && c.messages.last().status == ConversationMessageStatus::generating)
        m_streamed.insert(c.id, StreamedAnswer {c, 0});
}

// Damage that is still met after withRecovery is reported as an invalid record, so the caller
// learns that this conversation is lost and not that the whole history is. Other errors pass
// through unchanged.
std::optional<AIConversation> ConversationStore::conversation(const QUuid& id)
{
    settleStartupSweep(false);
    try {
        return withRecovery([&] { return readConversation(id); });
    } catch (const ConversationStoreError& error) {
        if (error.isUnreadableData())
            throw ConversationStoreError::invalidRecord();
        throw;
    }
}

// Reads the row, lets the catalog repair an answer left generating, then adds streamed text from
// the pieces. An unknown id gives nothing, while a malformed id or undecodable messages throw. A
// row in the image table takes precedence over a screenshot stored in the conversation row.
std::optional<AIConversation> ConversationStore::readConversation(const QUuid& id)
{
    // A screenshot is in its own table, or, in a row an earlier build wrote, in the row.
    Statement s(database(),
        database().hasImageTable()
            ? "SELECT c.id, c.title, c.created_at, c.updated_at, c.source_text, CASE WHEN i.conversation_id IS NULL "
              "THEN c.image_png ELSE i.image_png END, c.draft, c.messages, c.is_kept, c.image_width, c.image_height "
              "FROM conversations AS c LEFT JOIN conversation_images AS i ON i.conversation_id = c.id WHERE c.id = ?"
            : "SELECT id, title, created_at, updated_at, source_text, image_png, draft, messages, is_kept, "
              "image_width, image_height FROM conversations WHERE id = ?");
    s.bindText(1, idText(id));
    if (!s.step())
        return std::nullopt;
    AIConversation c;
    c.id = QUuid::fromString(s.columnText(0));
    if (c.id.isNull())
        throw ConversationStoreError::invalidRecord();
    c.title = s.columnText(1);
    c.createdAt = s.columnDouble(2);
    c.updatedAt = s.columnDouble(3);
    c.sourceText = s.columnText(4);
    if (!s.isNull(5))
        c.imagePNG = s.columnData(5);
    c.draft = s.columnText(6);
    auto messages = ConversationDatabase::decodeMessages(s.columnData(7));
    if (!messages)
        throw ConversationStoreError::invalidRecord();
    c.messages = *messages;
    c.isKept = s.columnInt64(8) != 0;
    // The same rule as in save: a missing, infinite or non-positive side means that no size is
    // known.
    if (!s.isNull(9) && !s.isNull(10)) {
        const double w = s.columnDouble(9), h = s.columnDouble(10);
        if (std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0)
            c.imagePointSize = QSizeF(w, h);
    }
    // Taken before the reset, which ends access to the row's columns. The catalog and the pieces
    // are asked by the id exactly as stored.
    const QByteArray storedID = s.columnUtf8(0);
    // The row is read in full; only now may the catalog write to the file.
    s.reset();
    m_catalog->repairAsRead(storedID, c.messages);
    // After the repair, which writes the row's own text back: the pieces stay beside it.
    ConversationAnswerPieces::apply(database(), storedID, c.messages);
    return c;
}

// Makes the query a literal substring for LIKE. The tilde is doubled first; done last, it would
// also double the ones added before % and _ and turn them back into wildcards. For example, 50%_~
// becomes %50~%~_~~%.
QString ConversationStore::searchPattern(const QString& trimmedQuery)
{
    QString escaped = trimmedQuery;
    escaped.replace(QStringLiteral("~"), QStringLiteral("~~"));
    escaped.replace(QStringLiteral("%"), QStringLiteral("~%"));
    escaped.replace(QStringLiteral("_"), QStringLiteral("~_"));
    return QStringLiteral("%") + escaped + QStringLiteral("%");
}

QList<ConversationSummary> ConversationStore::summaries(const QString& query, std::optional<int> limit, int offset)
{
    settleStartupSweep(false);
    // Called for its check alone: without a connection this throws before the catalog is used.
    database();
    // A damaged page met on the way is looked into once; with the file rebuilt the listing
    // is read again, else the rows that can be read are listed.
    try {
        // The index is asked first and the LIKE query stands in when it has no answer. Here the
        // query may not skip unreadable rows, because withRecovery has to see the error to look
        // into the damage.
        return withStreamedPreviews(withRecovery([&] {
            if (auto indexed = summariesFromIndex(query.trimmed(), limit, offset))
                return *indexed;
            return summariesByQuery(query, limit, offset, false);
        }));
    } catch (const ConversationStoreError& error) {
        if (!error.isUnreadableData())
            throw;
    }
    return withStreamedPreviews(summariesByQuery(query, limit, offset));
}

// The index supplies the ids of the page and each row is then read by its key. No result, as
// opposed to an empty list, sends the caller to the LIKE query; that also happens when a page of
// the file cannot be read.
std::optional<QList<ConversationSummary>> ConversationStore::summariesFromIndex(
    const QString& trimmed, std::optional<int> limit, int offset)
{
    try {
        const std::optional<QList<QByteArray>> ids = m_catalog->page(trimmed, searchPattern(trimmed), limit, offset);
        if (!ids)
            return std::nullopt;
        Statement s(database(),
            "SELECT id, title, created_at, updated_at, is_kept, messages, source_text FROM conversations WHERE id = ?");
        QList<ConversationSummary> result;
        for (const QByteArray& id : *ids) {
            s.reset();
            s.bindUtf8(1, id);
            // An indexed id without a row shows that the index no longer matches the file. It is
            // dropped for later searches too, since other entries may be just as stale.
            if (!s.step()) {
                qWarning("ConversationStore: the history index missed a change; searching without it");
                m_catalog->dropIndex();
                return std::nullopt;
            }
            if (std::optional<ConversationSummary> summary = summaryOfRow(s))
                result.append(*summary);
        }
        return result;
    } catch (const ConversationStoreError& error) {
        if (!error.isUnreadableData())
            throw;
    }
    return std::nullopt;
}

QList<ConversationSummary> ConversationStore::summariesByQuery(
    const QString& query, std::optional<int> limit, int offset, bool skipUnreadable)
{
    const QString trimmed = query.trimmed();
    QByteArray sql = "SELECT id, title, created_at, updated_at, is_kept, messages, source_text\nFROM conversations ";
    if (!trimmed.isEmpty())
        sql += QByteArray("WHERE ") + kSearchCondition;
    // The same order as ConversationSearchIndex::isOrderedBefore, so that pages do not shift when
    // a listing changes from the index to this query.
    sql += "\nORDER BY updated_at DESC, id ASC LIMIT ? OFFSET ?";
    try {
        Statement s(database(), sql.constData());
        int position = bindSearch(s, trimmed);
        // SQLite reads a LIMIT of -1 as no limit, so a negative limit from the caller is raised to
        // 0 to keep it from listing everything.
        s.bindInt64(position++, limit ? std::max(*limit, 0) : -1);
        s.bindInt64(position, std::max(offset, 0));
        QList<ConversationSummary> result;
        while (s.step()) {
            if (std::optional<ConversationSummary> summary = summaryOfRow(s))
                result.append(*summary);
        }
        return result;
    } catch (const ConversationStoreError& error) {
        // Rows collected before the error are discarded, and the slower reading below starts again
        // from the ids.
        if (!error.isUnreadableData() || !skipUnreadable)
            throw;
    }
    return summariesSkippingUnreadable(trimmed, limit, offset);
}

QList<ConversationSummary> ConversationStore::summariesSkippingUnreadable(
    const QString& trimmed, std::optional<int> limit, int offset)
{
    // A damaged page ended the listing. The ids come from the primary-key index alone, and
    // each row is read on its own, so that every row that can be read is listed.
    QStringList ids;
    {
        // INDEXED BY makes SQLite fail if it cannot use this index, instead of scanning the
        // damaged table.
        Statement s(database(), "SELECT id FROM conversations INDEXED BY sqlite_autoindex_conversations_1");
        while (s.step())
            ids.append(s.columnText(0));
    }
    QByteArray sql = "SELECT id, title, created_at, updated_at, is_kept, messages, source_text\nFROM conversations "
                     "WHERE id = ?";
    // The parentheses keep the ORs of the condition from letting in rows with other ids.
    if (!trimmed.isEmpty())
        sql += QByteArray(" AND (") + kSearchCondition + ")";
    QList<ConversationSummary> rows;
    int unreadable = 0;
    for (const QString& id : std::as_const(ids)) {
        try {
            Statement s(database(), sql.constData());
            s.bindText(1, id);
            bindSearch(s, trimmed, 2);
            if (s.step()) {
                if (std::optional<ConversationSummary> summary = summaryOfRow(s))
                    rows.append(*summary);
            }
        } catch (const ConversationStoreError& error) {
            if (!error.isUnreadableData())
                throw;
            // The row could not be compared with the query, so it is counted whether or not it
            // would have matched.
            ++unreadable;
        }
    }
    m_unreadableRecords = unreadable;
    qWarning("ConversationStore: %d history records cannot be read and are not listed", unreadable);
    // The rows arrive in the order of the id index. The offset and limit below count in list
    // order, so sorting has to come first.
    std::sort(rows.begin(), rows.end(), [](const ConversationSummary& a, const ConversationSummary& b) {
        if (a.updatedAt != b.updatedAt)
            return a.updatedAt > b.updatedAt;
        return idText(a.id) < idText(b.id);
    });
    // Both values are clamped to what is there. With 10 rows, offset 8 and limit 5 give first 8
    // and count 2; offset 12 gives first 10 and count 0.
    const qsizetype first = std::min<qsizetype>(std::max(offset, 0), rows.size());
    const qsizetype count = limit ? std::min<qsizetype>(std::max(*limit, 0), rows.size() - first) : rows.size() - first;
    return rows.mid(first, count);
}

// Binds the pattern to the three places of kSearchCondition and returns the next free position. A
// search starting at 1 returns 4, so the limit is bound at 4 and the offset at 5. An empty query
// has no condition in its SQL, binds nothing and returns 1.
int ConversationStore::bindSearch(Statement& statement, const QString& trimmed, int position)
{
    if (trimmed.isEmpty())
        return position;
    const QString pattern = searchPattern(trimmed);
    for (int i = 0; i < 3; ++i)
        statement.bindText(position++, pattern);
    return position;
}

// Relies on the column order shared by the listing queries of this file: id, title, both times,
// is_kept, messages, source_text. A column added to one of them must go at the end or into all of
// them.
std::optional<ConversationSummary> ConversationStore::summaryOfRow(const Statement& s)
{
    ConversationSummary summary;
    summary.id = QUuid::fromString(s.columnText(0));
    if (summary.id.isNull())
        return std::nullopt;
    summary.title = s.columnText(1);
    summary.createdAt = s.columnDouble(2);
    summary.updatedAt = s.columnDouble(3);
    summary.isKept = s.columnInt64(4) != 0;
    // Undecodable messages do not hide the conversation; its preview then comes from the source
    // text.
    const auto messages = ConversationDatabase::decodeMessages(s.columnData(5)).value_or(QList<ConversationMessage> {});
    summary.preview = previewOf(messages, s.columnText(6));
    return summary;
}

// Previews the newest assistant message that has text, so an answer that has just begun and is
// still empty leaves the one before it visible. Without such a message the source text is used.
QString ConversationStore::previewOf(const QList<ConversationMessage>& messages, const QString& sourceText)
{
    QString source = sourceText;
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (it->role == ConversationMessageRole::assistant && !it->text.isEmpty()) {
            source = it->text;
            break;
        }
    }
    // Cutting by grapheme clusters keeps an accented letter or a joined emoji whole.
    return GraphemeClusters::prefix(source, kPreviewCharacters).replace(u'\n', u' ');
}

QList<ConversationSummary> ConversationStore::withStreamedPreviews(QList<ConversationSummary> summaries) const
{
    // A streaming answer's newest text is in its pieces, not yet in the row the list read.
    for (ConversationSummary& summary : summaries) {
        const auto streamed = m_streamed.constFind(summary.id);
        if (streamed != m_streamed.cend())
            summary.preview = previewOf(streamed->saved.messages, streamed->saved.sourceText);
    }
    return summaries;
}

void ConversationStore::savePinState(const ConversationPinState& state)
{
    settleStartupSweep(false);
    requireWritable();
    // Refused before any SQL runs, so an out-of-range frame does not replace a good one stored
    // earlier.
    if (!state.isValid())
        throw ConversationStoreError::invalidRecord();
    withRecovery([&] {
        Statement s(database(),
            "INSERT INTO conversation_pins (conversation_id, frame_x, frame_y, frame_width, frame_height, "
            "first_visible_character, first_visible_line_offset) VALUES (?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(conversation_id) DO UPDATE SET frame_x = excluded.frame_x, frame_y = excluded.frame_y, "
            "frame_width = excluded.frame_width, frame_height = excluded.frame_height, "
            "first_visible_character = excluded.first_visible_character, "
            "first_visible_line_offset = excluded.first_visible_line_offset");
        s.bindText(1, idText(state.conversationID));
        s.bindDouble(2, state.frame.x());
        s.bindDouble(3, state.frame.y());
        s.bindDouble(4, std::abs(state.frame.width()));
        s.bindDouble(5, std::abs(state.frame.height()));
        s.bindInt64(6, state.firstVisibleCharacter);
        s.bindDouble(7, state.firstVisibleLineOffset);
        s.step();
    });
}

// Lists pins with the least recently updated conversation first. The join leaves out pins whose
// conversation is gone.
QList<ConversationPinState> ConversationStore::pinStates()
{
    settleStartupSweep(false);
    return withRecovery([&] {
        Statement s(database(),
            "SELECT conversation_id, frame_x, frame_y, frame_width, frame_height, first_visible_character, "
            "first_visible_line_offset FROM conversation_pins JOIN conversations ON conversations.id = "
            "conversation_id ORDER BY conversations.updated_at ASC, conversation_id ASC");
        QList<ConversationPinState> states;
        while (s.step()) {
            ConversationPinState state;
            state.conversationID = QUuid::fromString(s.columnText(0));
            if (state.conversationID.isNull())
                throw ConversationStoreError::invalidRecord();
            state.frame = QRectF(s.columnDouble(1), s.columnDouble(2), s.columnDouble(3), s.columnDouble(4));
            state.firstVisibleCharacter = s.columnInt64(5);
            state.firstVisibleLineOffset = s.columnDouble(6);
            // A frame or position out of range only drops that pin, whereas a malformed id above
            // fails the whole call.
            if (state.isValid())
                states.append(state);
        }
        return states;
    });
}

void ConversationStore::removePinState(const QUuid& conversationID)
{
    settleStartupSweep(false);
    requireWritable();
    withRecovery([&] {
        // Removing a pin that does not exist changes nothing and is no error.
        Statement s(database(), "DELETE FROM conversation_pins WHERE conversation_id = ?");
        s.bindText(1, idText(conversationID));
        s.step();
    });
}

void ConversationStore::removeAllPinStates()
{
    settleStartupSweep(false);
    requireWritable();
    withRecovery([&] {
        Statement s(database(), "DELETE FROM conversation_pins");
        s.step();
    });
}

void ConversationStore::remove(const QUuid& id)
{
    settleStartupSweep(false);
    requireWritable();
    withRecovery([&] {
        database().withTransaction([&] {
            Statement s(database(), "DELETE FROM conversations WHERE id = ?");
            s.bindText(1, idText(id));
            s.step();
        });
    });
    // Told after the transaction has committed, so a failed delete leaves the conversation
    // searchable.
    m_catalog->noteRemoved(idText(id).toUtf8());
    // With the old state kept, a later save of this conversation could write a piece for a row
    // that no longer exists.
    m_streamed.remove(id);
    database().checkpoint();
    database().releaseFreePages();
}

// The catalog need not hear of this: the search index holds the id, update time and texts, and the
// update time, which sets the order, is left alone.
void ConversationStore::setKept(const QUuid& id, bool kept)
{
    settleStartupSweep(false);
    requireWritable();
    withRecovery([&] {
        Statement s(database(), "UPDATE conversations SET is_kept = ? WHERE id = ?");
        s.bindInt64(1, kept ? 1 : 0);
        s.bindText(2, idText(id));
        s.step();
    });
}

// Deletes conversations last updated before the cutoff, unless they are kept, pinned, in except or
// still generating an answer. One updated exactly at the cutoff stays.
void ConversationStore::purgeExpired(double now, const QSet<QUuid>& except)
{
    settleStartupSweep(false);
    requireWritable();
    const double cutoff = now - kPurgeAgeSeconds;
    QStringList doomed;
    withRecovery([&] {
        ConversationDatabase& db = database();
        db.withTransaction([&] {
            // The lambda can run again after a recovery, and ids gathered in the first run must
            // not be reported as removed by the second.
            doomed.clear();
            {
                // The inner block ends this SELECT before the deletes change the table it walks
                // through.
                Statement s(db,
                    "SELECT id, messages FROM conversations\nWHERE updated_at < ? AND is_kept = 0\n"
                    "AND NOT EXISTS (SELECT 1 FROM conversation_pins WHERE conversation_id = conversations.id)");
                s.bindDouble(1, cutoff);
                while (s.step()) {
                    const QString text = s.columnText(0);
                    const QUuid id = QUuid::fromString(text);
                    if (id.isNull() || except.contains(id))
                        continue;
                    const auto messages = ConversationDatabase::decodeMessages(s.columnData(1));
                    // Without readable messages it is unknown whether an answer is still being
                    // generated, so the row stays.
                    if (!messages)
                        continue;
                    const bool generating = std::any_of(messages->begin(), messages->end(),
                        [](const ConversationMessage& m) { return m.status == ConversationMessageStatus::generating; });
                    if (!generating)
                        doomed.append(text);
                }
            }
            for (const QString& id : std::as_const(doomed)) {
                Statement d(db, "DELETE FROM conversations WHERE id = ?");
                d.bindText(1, id);
                d.step();
            }
        });
    });
    // The catalog and the streaming state follow only once the transaction is through, with
    // exactly the ids it deleted.
    for (const QString& id : std::as_const(doomed)) {
        m_catalog->noteRemoved(id.toUtf8());
        m_streamed.remove(QUuid::fromString(id));
    }
    // The checkpoint and the release of pages are spared when nothing was deleted.
    if (!doomed.isEmpty()) {
        database().checkpoint();
        database().releaseFreePages();
    }
}

// Deletes every conversation except the given ones, then shrinks the file. An error from the last
// two steps does not bring the rows back, as the delete has already been committed.
void ConversationStore::deleteAll(const QSet<QUuid>& except)
{
    // The file is written anew below; no other connection may be reading it then.
    settleStartupSweep(true);
    requireWritable();
    QStringList ids;
    for (const QUuid& id : except)
        ids.append(idText(id));
    ids.sort();
    QByteArray sql = "DELETE FROM conversations";
    // With nothing to except, the statement keeps no WHERE and empties the table. Three ids give
    // the list ?,?,?, which is bound from position 1 on.
    if (!ids.isEmpty()) {
        sql += " WHERE id NOT IN (";
        for (int i = 0; i < ids.size(); ++i)
            sql += i == 0 ? "?" : ",?";
        sql += ")";
    }
    withRecovery([&] {
        ConversationDatabase& db = database();
        // The pages this frees are not overwritten one by one: that writes every page of the
        // history once more (into the log first), which a nearly full disk has no room for.
        // The compaction below takes them out of the file instead.
        db.execute("PRAGMA secure_delete = FAST");
        try {
            db.withTransaction([&] {
                Statement s(db, sql.constData());
                for (int i = 0; i < ids.size(); ++i)
                    s.bindText(i + 1, ids.at(i));
                s.step();
            });
        } catch (...) {
            // The setting belongs to the connection and would outlast this call, so it is put back
            // after a failure as well as after success.
            db.execute("PRAGMA secure_delete = ON");
            throw;
        }
        db.execute("PRAGMA secure_delete = ON");
    });
    // The index knows ids as UTF-8 bytes, so the set is converted before it is compared there.
    QSet<QByteArray> kept;
    for (const QString& id : std::as_const(ids))
        kept.insert(id.toUtf8());
    m_catalog->noteOnlyKept(kept);
    // Streaming state goes along with its row, while an excepted conversation can continue to be
    // saved by pieces.
    m_streamed.removeIf([&](decltype(m_streamed)::iterator& streamed) { return !except.contains(streamed.key()); });
    database().checkpoint();
    // Like a failed checkpoint, a failed compaction is reported although the rows are gone.
    database().compact();
}
