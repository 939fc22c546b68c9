#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrent>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include "conversation-store/AIConversation.h"
#include "conversation-store/ConversationPinState.h"
#include "conversation-store/ConversationSummary.h"

#include "conversation-store/ConversationDatabase.h"
#include "conversation-store/ConversationFileRebuild.h"
#include "conversation-store/ConversationHistoryCatalog.h"
#include "conversation-store/ConversationStoreError.h"

// The local history of AI conversations. Every operation runs on the store's own thread, one
// at a time; the asynchronous forms hand their result (or error) back to the calling thread.
// The synchronous forms exist for that thread, for tests and for benchmarks.
class ConversationStore {
public:
    static constexpr double kPurgeAgeSeconds = 2'592'000;  // 30 days
    static constexpr int kPreviewCharacters = 160;

    // Opens (creating) history.sqlite3 in `directory` (default: the conversation storage
    // folder), upgrades and repairs it. Throws ConversationStoreError or PlatformError. What
    // cannot be completed at start-up without losing rows does not fail it: a checkpoint or a
    // repair that cannot be written (a full disk), a file the user may not write (opened
    // read-only; rows on a damaged page of it are skipped, counted in unreadableRecordCount).
    //
    // A damaged file (found at opening, by the start-up sweep, or by an operation that meets
    // a damaged page) is set aside as it is, and the rows that can be read go into a fresh
    // file in its place; takeRecoveryNotice() then says so. `holdStartupSweep`: see
    // ConversationStartupSweep.
    explicit ConversationStore(
        std::optional<QString> directory = std::nullopt, std::function<void()> holdStartupSweep = {});
    ~ConversationStore();

    // Opens a store on the store thread, so a large history never blocks the caller.
    static QCoro::Task<std::shared_ptr<ConversationStore>> open(std::optional<QString> directory = std::nullopt);

    const QString& directory() const { return m_directory; }
    // The file may not be written: history is read, and every change throws
    // ConversationStoreError::readOnly(), whose text says that history cannot be saved.
    bool isReadOnly() const;
    // Rows that could not be read: left in a damaged file set aside, or skipped by the
    // start-up repair or by the last listing that met them (a file that may not be written);
    // the UI reports them with ConversationStoreError::invalidRecord().
    // Called on the store thread: the first call waits for the start-up sweep of the rows.
    int unreadableRecordCount();

    // The text that tells the user, once, that the history file was damaged, how many
    // conversations were saved from it and where the damaged file now is; none when nothing
    // happened or the text was taken already. Main thread (the text is looked up in the
    // interface language).
    std::optional<QString> takeRecoveryNotice();

    void save(const AIConversation& conversation);
    std::optional<AIConversation> conversation(const QUuid& id);
    // One page of the history list, newest first; with a query, the conversations whose title,
    // source text or a message text contains it (ASCII letters without case).
    QList<ConversationSummary> summaries(const QString& query, std::optional<int> limit, int offset);
    // The same list by the search query alone, never through the index: the reference the
    // index is measured and tested against.
    QList<ConversationSummary> summariesByQuery(
        const QString& query, std::optional<int> limit, int offset, bool skipUnreadable = true);
    void savePinState(const ConversationPinState& state);
    QList<ConversationPinState> pinStates();
    void removePinState(const QUuid& conversationID);
    void removeAllPinStates();
    void remove(const QUuid& id);
    void setKept(const QUuid& id, bool kept);
    void purgeExpired(double now, const QSet<QUuid>& except);
    void deleteAll(const QSet<QUuid>& except);

    // Runs `job` on the store thread; the caller resumes on its own thread with the job's
    // result, or with the exception the job threw.
    template <typename Job>
    auto run(Job job) -> QCoro::Task<decltype(job(std::declval<ConversationStore&>()))>
    {
        auto future = QtConcurrent::run(&m_executor, [this, job = std::move(job)]() mutable { return job(*this); });
        return unwrapped(std::move(future));
    }

    // The pattern of a history search: "~", "%" and "_" escaped with "~", wrapped in "%".
    static QString searchPattern(const QString& trimmedQuery);

private:
    using Statement = ConversationDatabase::Statement;

    void requireWritable();
    // The connection; throws when the file could not be opened again after a rebuild.
    ConversationDatabase& database();
    // Runs `operation`; when it meets a damaged page and the file is found damaged and can be
    // rebuilt, runs it once more on the rebuilt file.
    template <typename Operation>
    auto withRecovery(Operation operation) -> decltype(operation())
    {
        try {
            return operation();
        } catch (const ConversationStoreError& error) {
            if (!error.isUnreadableData() || !recoverAfterDamage())
                throw;
        }
        return operation();
    }
    bool recoverAfterDamage();
    // Sets the damaged file aside, as it is, and puts the rows that can be read into a fresh
    // one in its place; false when that cannot be done (the file stays in use).
    bool recoverDamagedFile();
    static QString asidePathFor(const QString& path);
    std::optional<AIConversation> readConversation(const QUuid& id);
    // Takes the start-up sweep's result once it is there (or waits for it); see
    // ConversationHistoryCatalog::settle.
    void settleStartupSweep(bool wait);
    std::optional<QList<ConversationSummary>> summariesFromIndex(
        const QString& trimmed, std::optional<int> limit, int offset);
    QList<ConversationSummary> summariesSkippingUnreadable(
        const QString& trimmed, std::optional<int> limit, int offset);
    // Binds the search pattern to the three places of the search condition from `position`;
    // the next free position is the answer.
    static int bindSearch(Statement& statement, const QString& trimmed, int position = 1);
    static std::optional<ConversationSummary> summaryOfRow(const Statement& statement);
    // The text a history list shows for a conversation: the start of its last answer that
    // has text, else of its recognised text.
    static QString previewOf(const QList<ConversationMessage>& messages, const QString& sourceText);
    QList<ConversationSummary> withStreamedPreviews(QList<ConversationSummary> summaries) const;
    // Saves only the text `c` adds to its streaming answer, when nothing else changed since
    // the last save (see ConversationAnswerPieces); false when it must be saved whole.
    bool saveAppendedText(const AIConversation& c);

    QString m_directory;
    QString m_path;
    std::unique_ptr<ConversationDatabase> m_database;
    // The damaged page an operation met was looked into (a full check) for the current file.
    bool m_damageChecked = false;
    struct Recovery {
        int copied = 0;
        QString asidePath;
    };
    std::mutex m_recoveryMutex;
    std::optional<Recovery> m_recovery;
    std::atomic<int> m_unreadableRecords {0};
    // The start-up sweep and the search index, kept in step with every write below.
    std::unique_ptr<ConversationHistoryCatalog> m_catalog;
    // The conversations whose answer streams, as last saved, and the number of their next
    // piece of text.
    struct StreamedAnswer {
        AIConversation saved;
        qint64 nextSequence = 0;
    };
    QHash<QUuid, StreamedAnswer> m_streamed;
    QThreadPool m_executor;

    // Awaits `future`; an exception of its job comes through as the job threw it.
    template <typename T>
    static QCoro::Task<T> unwrapped(QFuture<T> future)
    {
        try {
            co_return co_await future;
        } catch (const QUnhandledException& unhandled) {
            // QtConcurrent wraps every exception that is not a QException; hand on the original.
            if (unhandled.exception())
                std::rethrow_exception(unhandled.exception());
            throw;
        }
    }
};
