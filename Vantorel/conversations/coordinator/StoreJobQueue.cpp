/*
 * Runs asynchronous store jobs one after another by chaining futures. start puts a new promise's
 * future in last and hands the old one to a runLink coroutine, which waits for it, runs the job,
 * reports to the owner and then finishes its promise. The shared State lets waiters go on without
 * the queue object, and its revision tells a link whether it is still the newest.
 */
#include "conversations/coordinator/StoreJobQueue.h"

#include <QCoro/QCoroFuture>

#include "conversation-store/ConversationStoreError.h"
#include "shell/UserFacingError.h"

struct StoreJobQueue::State {
    std::shared_ptr<ConversationStore> store;
    std::optional<QFuture<void>> last;
    quint64 revision = 0;
    // Cleared when the queue goes; the links that still run then report to nobody.
    StoreJobQueue* owner = nullptr;
};

StoreJobQueue::StoreJobQueue(std::shared_ptr<ConversationStore> store)
    : m_state(std::make_shared<State>())
{
    m_state->store = std::move(store);
    m_state->owner = this;
}

StoreJobQueue::~StoreJobQueue()
{
    // A waiter may keep the state alive after the queue, so links test this pointer before they
    // touch the queue.
    m_state->owner = nullptr;
}

const std::shared_ptr<ConversationStore>& StoreJobQueue::store() const
{
    return m_state->store;
}

std::optional<QFuture<void>> StoreJobQueue::lastLink() const
{
    return m_state->last;
}

quint64 StoreJobQueue::revision() const
{
    return m_state->revision;
}

bool StoreJobQueue::isIdle() const
{
    return !m_state->last.has_value();
}

void StoreJobQueue::enqueue(Job job)
{
    if (!m_state->store)
        return;
    m_state->revision += 1;
    start(std::move(job), m_state->revision);
}

void StoreJobQueue::startInitial(Job job)
{
    if (!m_state->store)
        return;
    // The revision is not raised, so a job enqueued later makes this link an older one that leaves
    // last alone.
    start(std::move(job), m_state->revision);
}

void StoreJobQueue::bumpRevision()
{
    m_state->revision += 1;
}

void StoreJobQueue::start(Job job, quint64 revision)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Read before last is replaced: the new link must wait for the old future, not for its own.
    std::optional<QFuture<void>> previous = m_state->last;
    m_state->last = promise->future();
    runLink(m_state, std::move(previous), m_state->store, std::move(job), revision, std::move(promise));
}

QCoro::Task<> StoreJobQueue::runLink(std::weak_ptr<State> weakState, std::optional<QFuture<void>> previous,
    std::shared_ptr<ConversationStore> store, Job job, quint64 revision, std::shared_ptr<QPromise<void>> promise)
{
    if (previous) {
        // Its outcome is not looked at: a failed job never holds up the next one.
        QFuture<void> link = *previous;
        co_await link;
    }
    std::exception_ptr failure;
    try {
        auto running = job(store);
        co_await running;
    } catch (...) {
        // Kept rather than rethrown, so the steps below run after a failure too.
        failure = std::current_exception();
    }
    if (const std::shared_ptr<State> state = weakState.lock(); state && state->owner) {
        StoreJobQueue* queue = state->owner;
        if (failure) {
            if (queue->onFailure)
                queue->onFailure(describe(failure));
        } else if (queue->onSuccess) {
            queue->onSuccess();
        }
    }
    // The callbacks may have queued more; only the link that is still the newest ends the chain.
    if (const std::shared_ptr<State> state = weakState.lock(); state && state->revision == revision)
        state->last.reset();
    // Finished only after the reset, so a waiter that resumes finds last either empty or holding a
    // newer link.
    promise->finish();
}

QCoro::Task<> StoreJobQueue::waitUntilIdle() const
{
    return waitForIdle(m_state);
}

QCoro::Task<> StoreJobQueue::waitForIdle(std::shared_ptr<State> state)
{
    // If job B is queued while A is awaited, last holds B's link after A ends, and the loop waits
    // for that as well.
    while (state->last) {
        QFuture<void> waiting = *state->last;
        co_await waiting;
    }
}

QString StoreJobQueue::describe(const std::exception_ptr& error)
{
    // Rethrowing recovers the stored error's type, so the pointer must not be null. The two
    // specific types are tried before the general what(); anything else gives an empty string.
    try {
        std::rethrow_exception(error);
    } catch (const ConversationStoreError& storeError) {
        return storeError.localizedDescription();
    } catch (const UserFacingError& aiError) {
        return aiError.message();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QString();
    }
}
