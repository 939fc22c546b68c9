#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoro/QCoroTask>

#include "platform/CancellationToken.h"
#include "usage/PendingUsageDeletion.h"

class UserDefaults;

// Daily usage counters. Counts how often ten features are used on each UTC calendar day and
// keeps the last seven days as snapshots in the user defaults, from where they are uploaded.
// While usage statistics are off nothing is counted, stored or sent. Main thread only.
//
// The class is split over two files:
// - ProductUsageReporter.cpp: counting, the stored state, pruning and saving;
// - ProductUsageReporterUpload.cpp: the upload schedule and passes, turning statistics on and
//   off, and the deletion request that follows turning them off.
//
// Snapshots are keyed by the random installation identifier. An upload carries the signed-in
// account's session token as its bearer, asked afresh for every request and never stored or
// logged here; without one it goes out all the same.
class ProductUsageReporter : public QObject {
    Q_OBJECT
public:
    enum class Counter {
        launch,
        capture,
        annotation,
        pin,
        ocr,
        translate,
        explain,
        followup,
        historyOpen,
        historySearch,
    };
    // Every counter, in the order they are listed and encoded.
    static const QList<Counter>& allCounters();
    static QString rawValue(Counter counter);
    static std::optional<Counter> counterFromRawValue(const QString& rawValue);

    // One day's counts: the unit that is stored and uploaded.
    struct Snapshot {
        QString installationID;
        QString day;
        qint64 sequence = 0;
        QString version;
        QMap<QString, qint64> counters;
        qint64 schemaVersion = 1;

        bool operator==(const Snapshot& other) const = default;
    };

    // One HTTP request of the upload: method, address with headers and time limit, and body.
    struct Request {
        QByteArray method;
        QNetworkRequest request;
        QByteArray body;
    };
    // Sends a request and answers its HTTP status code, or throws; cancelling the token ends
    // the request at once.
    using Transport = std::function<QCoro::Task<int>(Request, CancellationToken)>;
    using Clock = std::function<QDateTime()>;
    // Waits `seconds` on a monotonic timer; throws `TaskCancelled` when the token is cancelled.
    using Sleeper = std::function<QCoro::Task<>(double seconds, CancellationToken token)>;

    // Without a transport, `UsageTransport::send`; without a sleeper, `sleepFor`.
    ProductUsageReporter(UserDefaults& defaults, Clock now, QUrl baseURL, const QString& version,
        bool automaticScheduling, std::optional<Transport> transport = std::nullopt,
        std::optional<Sleeper> sleeper = std::nullopt, QObject* parent = nullptr);
    ~ProductUsageReporter() override;

    // Counts one use in today's bucket when usage statistics are on. Never fails.
    void record(Counter counter);
    // "privacy.productUsage.enabled.v1" when it holds a bool, else true.
    bool isEnabled() const;
    // Turns usage statistics on (with a new identifier when there is no state) or off. Off
    // erases the local state at once and asks the service to delete what it holds for the
    // identifier; that request is retried with back-off until the service settles it.
    void setEnabled(bool enabled);
    // Arms the wake-up for the next upload pass; nothing while a pass runs, while off, or
    // with nothing pending.
    void scheduleUpload();

    // The snapshots not yet acknowledged by the service, in bucket order.
    QList<Snapshot> pendingSnapshots() const;
    // Drops the buckets outside the last seven days and pulls a far-off next attempt close;
    // always saves.
    void prune();
    // Writes the state while usage statistics are on and a state exists.
    void save();
    // The UTC calendar day of `time`, "yyyy-MM-dd", the same in every locale and time zone.
    static QString dayKey(const QDateTime& time);

    const QUrl& baseURL() const { return m_baseURL; }
    // The application version, kept only in the form of three dot-separated numbers.
    const QString& version() const { return m_version; }
    bool automaticScheduling() const { return m_automaticScheduling; }

    // Called after every change of the on/off setting.
    std::function<void()> onChange;
    // The signed-in account's session token, or nothing; set by the owner. An upload sends it
    // only when it begins with `sessionTokenPrefix`.
    std::function<std::optional<QString>()> cachedMembershipToken;
    QString sessionTokenPrefix;

    static inline const QString kEnabledKey = QStringLiteral("privacy.productUsage.enabled.v1");
    static inline const QString kStateKey = QStringLiteral("privacy.productUsage.daily.v1");
    static constexpr qint64 kCounterLimit = 10'000;
    static constexpr int kKeptDays = 7;

    // The version as counts report it: unchanged when it is three dot-separated numbers, else
    // "0.0.0".
    static QString normalizedVersion(const QString& version);

private:
    struct Bucket {
        Snapshot snapshot;
        qint64 acknowledged = 0;
    };
    struct State {
        QString installationID;
        QList<Bucket> buckets;
        // Seconds since 2001-01-01 00:00:00 UTC.
        std::optional<double> nextAttempt;
    };

    static State freshState();
    static std::optional<State> decodeState(const QByteArray& json);
    static QByteArray encodeState(const State& state);
    static double referenceSeconds(const QDateTime& time);
    double nowSeconds() const;

    // Upload passes (ProductUsageReporterUpload.cpp).
    // Sleeps `delaySeconds`, then, unless `wake` was cancelled meanwhile, clears `wakeTask` (the
    // member that holds `wake`) and calls `wakeUp`. Serves the upload and the deletion waits.
    static QCoro::Task<> runWakeTask(QPointer<ProductUsageReporter> reporter, double delaySeconds,
        CancellationToken wake, std::optional<CancellationToken> ProductUsageReporter::*wakeTask,
        void (ProductUsageReporter::*wakeUp)());
    static QCoro::Task<> runUploadPass(
        QPointer<ProductUsageReporter> reporter, QList<Snapshot> snapshots, QUuid generation, CancellationToken pass);
    void uploadPending();
    bool passMayGoOn(const QUuid& generation, const CancellationToken& pass) const;
    // The token an upload may carry under the token rule.
    std::optional<QString> bearerToken() const;
    void acknowledge(const Snapshot& sent);
    void finishPass(bool succeeded, const QUuid& generation, const CancellationToken& pass);
    void forgetPass(const CancellationToken& pass);

    // Deletion after an opt-out (ProductUsageReporterUpload.cpp).
    static QCoro::Task<> runDeletionPass(QPointer<ProductUsageReporter> reporter, CancellationToken pass);
    void scheduleDeletion();
    void deletionWakeUp();
    void startDeletionPass();
    void finishDeletionPass(bool succeeded, const CancellationToken& pass);

    UserDefaults& m_defaults;
    Clock m_now;
    Transport m_transport;
    Sleeper m_sleep;
    QUrl m_baseURL;
    QString m_version;
    bool m_automaticScheduling;
    std::optional<State> m_state;
    std::optional<CancellationToken> m_task;
    std::optional<CancellationToken> m_wakeTask;
    QUuid m_generation;
    qint64 m_failures = 0;
    PendingUsageDeletion m_pendingDeletion;
    std::optional<CancellationToken> m_deletionTask;
    std::optional<CancellationToken> m_deletionWakeTask;
};
