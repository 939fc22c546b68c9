#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QFuture>
#include <QPromise>
#include <QString>

#include <QCoro/QCoroTask>

class ConversationStore;

// One coordinator's serial chain of store jobs. Each job starts only after the one queued
// before it has finished, whether that one succeeded or failed. Every link of the chain is a
// QFuture that any number of parties may await (a deletion elsewhere, the quit routine, the
// next link), and a link that was queued still runs when the queue itself has gone away.
// Without a store every job is dropped. Main thread only; nothing here blocks it.
class StoreJobQueue {
public:
    // An asynchronous operation on the store; it may throw.
    using Job = std::function<QCoro::Task<>(std::shared_ptr<ConversationStore> store)>;

    explicit StoreJobQueue(std::shared_ptr<ConversationStore> store);
    ~StoreJobQueue();
    StoreJobQueue(const StoreJobQueue&) = delete;
    StoreJobQueue& operator=(const StoreJobQueue&) = delete;

    // Called after a job threw, with the error's description, while the queue exists.
    std::function<void(const QString& description)> onFailure;
    // Called after a job succeeded, while the queue exists.
    std::function<void()> onSuccess;

    const std::shared_ptr<ConversationStore>& store() const;

    // Queues `job` at the end of the chain with the next revision.
    void enqueue(Job job);
    // Starts `job` as revision 0, before any other; the first enqueued job waits for it.
    void startInitial(Job job);
    // Raises the revision without a job (a deletion that waits on this chain elsewhere).
    void bumpRevision();

    // The last link, absent once the last job queued has finished.
    std::optional<QFuture<void>> lastLink() const;
    quint64 revision() const;
    bool isIdle() const;

    // Resumes once the chain is idle: awaits the last link again while jobs keep coming. The
    // wait holds the chain, not the queue, so the queue may go meanwhile.
    QCoro::Task<> waitUntilIdle() const;

    // The description of any error a job may throw.
    static QString describe(const std::exception_ptr& error);

private:
    struct State;
    static QCoro::Task<> runLink(std::weak_ptr<State> state, std::optional<QFuture<void>> previous,
        std::shared_ptr<ConversationStore> store, Job job, quint64 revision, std::shared_ptr<QPromise<void>> promise);
    static QCoro::Task<> waitForIdle(std::shared_ptr<State> state);
    void start(Job job, quint64 revision);

    std::shared_ptr<State> m_state;
};
