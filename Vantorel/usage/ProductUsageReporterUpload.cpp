// The upload schedule and passes, turning usage statistics on and off, and the deletion
// request that follows turning them off.
#include "usage/ProductUsageReporter.h"

#include <algorithm>
#include <cmath>

#include "platform/UserDefaults.h"
#include "usage/UsageBackoff.h"
#include "usage/UsageRequests.h"

namespace {

// The wait until `nextAttempt`, between none and the longest back-off; a time that is not a
// number means at once.
double delayUntil(double nextAttempt, double now)
{
    const double delay = nextAttempt - now;
    if (!(delay > 0))
        return 0;
    return std::min(delay, UsageBackoff::kLongestDelaySeconds);
}

}  // namespace

void ProductUsageReporter::scheduleUpload()
{
    if (!m_automaticScheduling || !isEnabled() || m_task)
        return;
    if (!m_state || !m_state->nextAttempt || pendingSnapshots().isEmpty())
        return;
    if (m_wakeTask)
        m_wakeTask->cancel();
    // Qt's timers run on the monotonic clock: a wall clock that is set meanwhile neither
    // shortens nor stretches the wait, and the wake-up checks the wall clock again.
    const CancellationToken wake;
    m_wakeTask = wake;
    runWakeTask(QPointer<ProductUsageReporter>(this), delayUntil(*m_state->nextAttempt, nowSeconds()), wake,
        &ProductUsageReporter::m_wakeTask, &ProductUsageReporter::uploadPending);
}

QCoro::Task<> ProductUsageReporter::runWakeTask(QPointer<ProductUsageReporter> reporter, double delaySeconds,
    CancellationToken wake, std::optional<CancellationToken> ProductUsageReporter::*wakeTask,
    void (ProductUsageReporter::*wakeUp)())
{
    // The sleeper is copied so that it outlives a reporter destroyed during the wait.
    const Sleeper sleep = reporter->m_sleep;
    try {
        QCoro::Task<> sleeping = sleep(delaySeconds, wake);
        co_await sleeping;
    } catch (const TaskCancelled&) {
        co_return;
    }
    if (!reporter || wake.isCancelled())
        co_return;
    std::optional<CancellationToken>& held = (*reporter).*wakeTask;
    if (held && *held == wake)
        held.reset();
    ((*reporter).*wakeUp)();
}

void ProductUsageReporter::uploadPending()
{
    if (!isEnabled() || m_task)
        return;
    prune();
    if (!m_state || !m_state->nextAttempt)
        return;
    // Woken before the attempt is due (the wall clock was put back during the wait): wait
    // again for the rest, or nothing would be sent until the next count.
    if (*m_state->nextAttempt > nowSeconds()) {
        scheduleUpload();
        return;
    }
    QList<Snapshot> snapshots = pendingSnapshots();
    if (snapshots.isEmpty())
        return;
    const CancellationToken pass;
    m_task = pass;
    runUploadPass(QPointer<ProductUsageReporter>(this), std::move(snapshots), m_generation, pass);
}

bool ProductUsageReporter::passMayGoOn(const QUuid& generation, const CancellationToken& pass) const
{
    // The stored setting itself, so that turning statistics off anywhere stops a pass.
    return m_defaults.boolValue(kEnabledKey) != std::optional<bool>(false) && m_generation == generation
        && !pass.isCancelled();
}

QCoro::Task<> ProductUsageReporter::runUploadPass(
    QPointer<ProductUsageReporter> reporter, QList<Snapshot> snapshots, QUuid generation, CancellationToken pass)
{
    if (!reporter)
        co_return;
    const Transport transport = reporter->m_transport;
    const QUrl endpoint = reporter->m_baseURL;
    bool succeeded = true;
    // One request after another, in bucket order.
    for (const Snapshot& snapshot : snapshots) {
        if (!reporter->passMayGoOn(generation, pass)) {
            reporter->forgetPass(pass);
            co_return;
        }
        bool sent = true;
        int status = 0;
        try {
            QCoro::Task<int> sending = transport(
                UsageRequests::upload(endpoint, snapshot, reporter->bearerToken()), pass);
            status = co_await sending;
        } catch (...) {
            // No connection, a time-out: the pass failed and backs off.
            sent = false;
        }
        if (!reporter)
            co_return;
        if (!reporter->passMayGoOn(generation, pass)) {
            reporter->forgetPass(pass);
            co_return;
        }
        if (!sent || !UsageRequests::acknowledgesUpload(status)) {
            succeeded = false;
            break;
        }
        reporter->acknowledge(snapshot);
    }
    reporter->finishPass(succeeded, generation, pass);
}

std::optional<QString> ProductUsageReporter::bearerToken() const
{
    if (!cachedMembershipToken || sessionTokenPrefix.isEmpty())
        return std::nullopt;
    std::optional<QString> token = cachedMembershipToken();
    if (!token || !token->startsWith(sessionTokenPrefix))
        return std::nullopt;
    // Only a header's plain characters: anything else could split the request's header.
    const bool plain = std::all_of(token->begin(), token->end(), [](QChar c) { return c > u' ' && c < QChar(0x7f); });
    return plain ? token : std::nullopt;
}

void ProductUsageReporter::acknowledge(const Snapshot& sent)
{
    if (!m_state)
        return;
    for (Bucket& bucket : m_state->buckets) {
        if (bucket.snapshot.day == sent.day) {
            bucket.acknowledged = sent.sequence;
            return;
        }
    }
}

void ProductUsageReporter::finishPass(bool succeeded, const QUuid& generation, const CancellationToken& pass)
{
    if (!isEnabled() || m_generation != generation) {
        forgetPass(pass);
        return;
    }
    m_failures = UsageBackoff::failuresAfter(m_failures, succeeded);
    if (m_state)
        m_state->nextAttempt = nowSeconds() + UsageBackoff::delaySeconds(m_failures);
    save();
    forgetPass(pass);
    // Snapshots counted during the pass wait for the new attempt.
    scheduleUpload();
}

void ProductUsageReporter::forgetPass(const CancellationToken& pass)
{
    // A pass stopped by a setting changed outside this reporter must not block later passes.
    if (m_task && *m_task == pass)
        m_task.reset();
}

void ProductUsageReporter::setEnabled(bool enabled)
{
    if (enabled) {
        m_defaults.setBool(kEnabledKey, true);
        if (!m_state)
            m_state = freshState();
        save();
        scheduleUpload();
        if (onChange)
            onChange();
        return;
    }
    m_defaults.setBool(kEnabledKey, false);
    // A running pass sees the new generation and sends nothing more.
    m_generation = QUuid::createUuid();
    for (std::optional<CancellationToken>* task : {&m_wakeTask, &m_task}) {
        if (*task)
            (*task)->cancel();
        task->reset();
    }
    const std::optional<QString> installationID = m_state ? std::optional<QString>(m_state->installationID)
                                                          : std::nullopt;
    m_state.reset();
    m_failures = 0;
    m_defaults.remove(kStateKey);
    if (onChange)
        onChange();
    if (!installationID)
        return;
    // The identifier is kept until the service settles its deletion, across restarts.
    m_pendingDeletion.add(*installationID);
    m_pendingDeletion.failures = 0;
    m_pendingDeletion.nextAttempt.reset();
    m_pendingDeletion.save(m_defaults);
    startDeletionPass();
}

void ProductUsageReporter::scheduleDeletion()
{
    if (m_pendingDeletion.isEmpty() || m_deletionTask)
        return;
    if (m_deletionWakeTask)
        m_deletionWakeTask->cancel();
    const double delay = m_pendingDeletion.nextAttempt ? delayUntil(*m_pendingDeletion.nextAttempt, nowSeconds()) : 0;
    const CancellationToken wake;
    m_deletionWakeTask = wake;
    runWakeTask(QPointer<ProductUsageReporter>(this), delay, wake, &ProductUsageReporter::m_deletionWakeTask,
        &ProductUsageReporter::deletionWakeUp);
}

void ProductUsageReporter::deletionWakeUp()
{
    // Woken early (the wall clock was put back): wait again for the rest.
    if (m_pendingDeletion.nextAttempt && *m_pendingDeletion.nextAttempt > nowSeconds()) {
        scheduleDeletion();
        return;
    }
    startDeletionPass();
}

void ProductUsageReporter::startDeletionPass()
{
    // A running pass takes identifiers added meanwhile before it ends.
    if (m_pendingDeletion.isEmpty() || m_deletionTask)
        return;
    if (m_deletionWakeTask) {
        m_deletionWakeTask->cancel();
        m_deletionWakeTask.reset();
    }
    const CancellationToken pass;
    m_deletionTask = pass;
    runDeletionPass(QPointer<ProductUsageReporter>(this), pass);
}

QCoro::Task<> ProductUsageReporter::runDeletionPass(QPointer<ProductUsageReporter> reporter, CancellationToken pass)
{
    if (!reporter)
        co_return;
    const Transport transport = reporter->m_transport;
    const QUrl endpoint = reporter->m_baseURL;
    while (!reporter->m_pendingDeletion.isEmpty()) {
        const QString installationID = reporter->m_pendingDeletion.installationIDs.first();
        bool sent = true;
        int status = 0;
        try {
            QCoro::Task<int> sending = transport(UsageRequests::deletion(endpoint, installationID), pass);
            status = co_await sending;
        } catch (...) {
            // Offline or no answer: the identifier stays and the request is made again later.
            sent = false;
        }
        if (!reporter || pass.isCancelled())
            co_return;
        if (!sent || !UsageRequests::settlesDeletion(status)) {
            reporter->finishDeletionPass(false, pass);
            co_return;
        }
        reporter->m_pendingDeletion.installationIDs.removeAll(installationID);
        reporter->m_pendingDeletion.save(reporter->m_defaults);
    }
    reporter->finishDeletionPass(true, pass);
}

void ProductUsageReporter::finishDeletionPass(bool succeeded, const CancellationToken& pass)
{
    if (m_deletionTask && *m_deletionTask == pass)
        m_deletionTask.reset();
    m_pendingDeletion.failures = UsageBackoff::failuresAfter(m_pendingDeletion.failures, succeeded);
    m_pendingDeletion.nextAttempt = succeeded
        ? std::nullopt
        : std::optional<double>(nowSeconds() + UsageBackoff::delaySeconds(m_pendingDeletion.failures));
    m_pendingDeletion.save(m_defaults);
    scheduleDeletion();
}
