/*
 * Counts feature uses per UTC day under a random installation identifier and keeps the result as
 * JSON in the user defaults. The constructor restores that state or starts a new one; record()
 * raises a counter in today's bucket, saves and schedules an upload. A bucket is pending while its
 * sequence is ahead of its acknowledged number. prune() limits the days kept, and the decoding
 * functions refuse malformed state as a whole.
 */
#include "usage/ProductUsageReporter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

#include "platform/UserDefaults.h"
#include "usage/UsageRequests.h"
#include "usage/UsageTransport.h"

namespace {

constexpr qint64 kSchemaVersion = 1;
// The first upload waits this long after counting starts.
constexpr double kFirstAttemptDelaySeconds = 30;
// A next attempt further ahead than this (the clock was put back) is pulled in to the
// regular spacing.
constexpr double kLongestAttemptDelaySeconds = 21'600;
constexpr double kRegularAttemptSpacingSeconds = 900;
// Today and the six days before it.
constexpr qint64 kEarliestKeptDayOffsetSeconds = 518'400;
constexpr double kShortestWaitSeconds = 0.001;

const QDateTime& referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}

// An integer member as a strict decoder reads it: a JSON number holding a whole value in range.
std::optional<qint64> integerValue(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const QVariant variant = value.toVariant();
    // Integers are taken directly: as a double, 2^53 + 1 would be rounded to 2^53.
    if (variant.metaType().id() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    constexpr double kLimit = 9'223'372'036'854'775'808.0;  // 2^63
    // 2^63 itself is out of range and -2^63 is the lowest value allowed, so the cast below cannot
    // overflow. 5.0 passes as 5, while 5.5 is refused.
    if (!std::isfinite(number) || number != std::trunc(number) || number < -kLimit || number >= kLimit)
        return std::nullopt;
    return qint64(number);
}

// Reads one stored day. A missing or mistyped member refuses the whole snapshot; counter names are
// taken as they come, even those not in allCounters().
std::optional<ProductUsageReporter::Snapshot> decodeSnapshot(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue installationID = object.value("installationID");
    const QJsonValue day = object.value("day");
    const QJsonValue version = object.value("version");
    const QJsonValue counters = object.value("counters");
    const std::optional<qint64> sequence = integerValue(object.value("sequence"));
    const std::optional<qint64> schemaVersion = integerValue(object.value("schemaVersion"));
    if (!installationID.isString() || !day.isString() || !version.isString() || !counters.isObject() || !sequence
        || !schemaVersion)
        return std::nullopt;
    ProductUsageReporter::Snapshot snapshot;
    snapshot.installationID = installationID.toString();
    snapshot.day = day.toString();
    snapshot.sequence = *sequence;
    snapshot.version = version.toString();
    snapshot.schemaVersion = *schemaVersion;
    const QJsonObject counterObject = counters.toObject();
    for (auto it = counterObject.begin(); it != counterObject.end(); ++it) {
        const std::optional<qint64> count = integerValue(it.value());
        if (!count)
            return std::nullopt;
        snapshot.counters.insert(it.key(), *count);
    }
    return snapshot;
}

// The pattern must cover the whole text; unlike $, \z does not let a trailing line break through.
bool isUUIDText(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    return pattern.match(text).hasMatch();
}

}  // namespace

const QList<ProductUsageReporter::Counter>& ProductUsageReporter::allCounters()
{
    static const QList<Counter> counters = {Counter::launch, Counter::capture, Counter::annotation, Counter::pin,
        Counter::ocr, Counter::translate, Counter::explain, Counter::followup, Counter::historyOpen,
        Counter::historySearch};
    return counters;
}

// These spellings are the keys of the stored counters. Changing one makes record() start a new key
// at 0 beside the old one in a bucket already stored.
QString ProductUsageReporter::rawValue(Counter counter)
{
    switch (counter) {
    case Counter::launch:
        return QStringLiteral("launch");
    case Counter::capture:
        return QStringLiteral("capture");
    case Counter::annotation:
        return QStringLiteral("annotation");
    case Counter::pin:
        return QStringLiteral("pin");
    case Counter::ocr:
        return QStringLiteral("ocr");
    case Counter::translate:
        return QStringLiteral("translate");
    case Counter::explain:
        return QStringLiteral("explain");
    case Counter::followup:
        return QStringLiteral("followup");
    case Counter::historyOpen:
        return QStringLiteral("historyOpen");
    case Counter::historySearch:
        return QStringLiteral("historySearch");
    }
    return {};
}

// Searches through rawValue(), so the two directions cannot disagree. The comparison is
// case-sensitive: "Pin" finds nothing.
std::optional<ProductUsageReporter::Counter> ProductUsageReporter::counterFromRawValue(const QString& value)
{
    for (Counter counter : allCounters()) {
        if (rawValue(counter) == value)
            return counter;
    }
    return std::nullopt;
}

// Three dot-separated groups of ASCII digits pass: 1.12.3 stays, while 1.2 and 1.2.3-beta both
// become 0.0.0.
QString ProductUsageReporter::normalizedVersion(const QString& version)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9]+\\.[0-9]+\\.[0-9]+\\z"));
    return pattern.match(version).hasMatch() ? version : QStringLiteral("0.0.0");
}

ProductUsageReporter::ProductUsageReporter(UserDefaults& defaults, Clock now, QUrl baseURL, const QString& version,
    bool automaticScheduling, std::optional<Transport> transport, std::optional<Sleeper> sleeper, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_now(std::move(now))
    , m_transport(transport ? std::move(*transport)
                            : Transport([](Request request, CancellationToken token) {
                                  return UsageTransport::send(std::move(request), std::move(token));
                              }))
    , m_sleep(sleeper ? std::move(*sleeper) : Sleeper([](double seconds, CancellationToken token) {
        // Even a wake-up that is due at once comes from the event loop, never from inside the
        // call that armed it.
        return sleepFor(std::max(seconds, kShortestWaitSeconds), std::move(token));
    }))
    , m_baseURL(std::move(baseURL))
    , m_version(normalizedVersion(version))
    , m_automaticScheduling(automaticScheduling)
    , m_generation(QUuid::createUuid())
    , m_pendingDeletion(PendingUsageDeletion::load(defaults))
{
    // A deletion that was not confirmed before the last quit is asked for again.
    scheduleDeletion();
    // Stored state is adopted only when it decodes and its identifier is UUID text. prune() runs
    // before scheduleUpload(), so expired days and an attempt time too far ahead are corrected
    // first.
    if (isEnabled()) {
        if (const std::optional<QByteArray> data = m_defaults.data(kStateKey)) {
            std::optional<State> stored = decodeState(*data);
            if (stored && isUUIDText(stored->installationID)) {
                m_state = std::move(stored);
                prune();
                scheduleUpload();
                return;
            }
        }
    }
    // Reached when sharing is off or nothing usable was stored. With sharing off the old state is
    // erased and none is created; otherwise counting restarts under a new identifier.
    m_defaults.remove(kStateKey);
    if (isEnabled()) {
        m_state = freshState();
        save();
    }
}

ProductUsageReporter::~ProductUsageReporter()
{
    // Cancelling ends a request in flight at once, and the pass waiting on it resumes here and
    // forgets its token: cancel copies, not the members it resets.
    std::vector<CancellationToken> running;
    for (const std::optional<CancellationToken>* task : {&m_task, &m_wakeTask, &m_deletionTask, &m_deletionWakeTask}) {
        if (*task)
            running.push_back(**task);
    }
    for (const CancellationToken& token : running)
        token.cancel();
}

bool ProductUsageReporter::isEnabled() const
{
    // Without a stored choice, statistics count as enabled.
    return m_defaults.boolValue(kEnabledKey).value_or(true);
}

// Counts one event in today's bucket, creating the state and the bucket when needed, and saves
// before scheduling the upload. While statistics are off it does nothing.
void ProductUsageReporter::record(Counter counter)
{
    if (!isEnabled())
        return;
    if (!m_state)
        m_state = freshState();
    // Must run before the bucket pointer is set: removing list elements later could leave it
    // dangling.
    prune();
    const QDateTime now = m_now();
    const QString today = dayKey(now);
    State& state = *m_state;
    Bucket* bucket = nullptr;
    for (Bucket& candidate : state.buckets) {
        if (candidate.snapshot.day == today) {
            bucket = &candidate;
            break;
        }
    }
    if (!bucket) {
        Bucket fresh;
        fresh.snapshot.installationID = state.installationID;
        fresh.snapshot.day = today;
        fresh.snapshot.sequence = 0;
        fresh.snapshot.version = m_version;
        // Starting each counter at 0 makes the snapshot list them all, used or not.
        for (Counter each : allCounters())
            fresh.snapshot.counters.insert(rawValue(each), 0);
        fresh.snapshot.schemaVersion = kSchemaVersion;
        state.buckets.append(fresh);
        // Taken after append(), which may reallocate the list and invalidate earlier pointers.
        bucket = &state.buckets.last();
    }
    const QString key = rawValue(counter);
    const qint64 value = bucket->snapshot.counters.value(key, 0);
    // Returns before the sequence changes, so events past the limit do not mark the day for
    // another upload.
    if (value >= kCounterLimit)
        return;
    // The sequence rises with the count and makes the day pending: with acknowledged at 4, going
    // from 4 to 5 has pendingSnapshots() return it again.
    bucket->snapshot.counters.insert(key, value + 1);
    // A stored sequence can be anything; it must not overflow.
    if (bucket->snapshot.sequence < std::numeric_limits<qint64>::max())
        bucket->snapshot.sequence += 1;
    bucket->snapshot.version = m_version;
    // An attempt time already set is left alone, so further events do not postpone it: an event at
    // 1000 sets 1030, and one at 1010 leaves it there.
    if (!state.nextAttempt)
        state.nextAttempt = referenceSeconds(now) + kFirstAttemptDelaySeconds;
    save();
    scheduleUpload();
}

// A pending snapshot holds the day's running totals, not just the events since the last
// acknowledgement.
QList<ProductUsageReporter::Snapshot> ProductUsageReporter::pendingSnapshots() const
{
    QList<Snapshot> pending;
    if (!m_state)
        return pending;
    for (const Bucket& bucket : m_state->buckets) {
        if (bucket.acknowledged < bucket.snapshot.sequence)
            pending.append(bucket.snapshot);
    }
    return pending;
}

// On the 10th, buckets from the 4th to the 10th stay. Later days go too; a clock that was put back
// can leave such buckets behind.
void ProductUsageReporter::prune()
{
    const QDateTime now = m_now();
    const QString today = dayKey(now);
    const QString earliest = dayKey(now.addSecs(-kEarliestKeptDayOffsetSeconds));
    if (m_state) {
        // The keys are compared as text, which matches date order because dayKey() pads with
        // zeros.
        m_state->buckets.removeIf(
            [&](const Bucket& bucket) { return bucket.snapshot.day < earliest || bucket.snapshot.day > today; });
        const double nowSeconds = referenceSeconds(now);
        // At 1000 the limit is 22600: an attempt at 30000 is moved to 1900, and one at exactly
        // 22600 stays.
        if (m_state->nextAttempt && *m_state->nextAttempt > nowSeconds + kLongestAttemptDelaySeconds)
            m_state->nextAttempt = nowSeconds + kRegularAttemptSpacingSeconds;
    }
    save();
}

void ProductUsageReporter::save()
{
    // With sharing off nothing is written, so a state still in memory cannot return to the user
    // defaults.
    if (!isEnabled() || !m_state)
        return;
    m_defaults.setData(kStateKey, encodeState(*m_state));
}

// Uses the UTC date, so 23:30 at UTC-5 already counts for the next day.
QString ProductUsageReporter::dayKey(const QDateTime& time)
{
    const QDate day = time.toUTC().date();
    return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
}

// Starts with no days and no attempt time; record() sets the latter at the first counted event.
ProductUsageReporter::State ProductUsageReporter::freshState()
{
    State state;
    state.installationID = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    return state;
}

// One malformed bucket refuses the entire state, and the constructor then starts over with a new
// identifier.
std::optional<ProductUsageReporter::State> ProductUsageReporter::decodeState(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue installationID = object.value("installationID");
    const QJsonValue buckets = object.value("buckets");
    if (!installationID.isString() || !buckets.isArray())
        return std::nullopt;
    State state;
    state.installationID = installationID.toString();
    for (const QJsonValue& item : buckets.toArray()) {
        if (!item.isObject())
            return std::nullopt;
        const QJsonObject bucketObject = item.toObject();
        const std::optional<Snapshot> snapshot = decodeSnapshot(bucketObject.value("snapshot"));
        const std::optional<qint64> acknowledged = integerValue(bucketObject.value("acknowledged"));
        if (!snapshot || !acknowledged)
            return std::nullopt;
        state.buckets.append(Bucket {*snapshot, *acknowledged});
    }
    // Missing and null both mean that no attempt is set; another non-number refuses the state.
    const QJsonValue nextAttempt = object.value("nextAttempt");
    if (nextAttempt.isDouble())
        state.nextAttempt = nextAttempt.toDouble();
    else if (!nextAttempt.isUndefined() && !nextAttempt.isNull())
        return std::nullopt;
    return state;
}

// Must stay in step with decodeState(): snapshotObject() has to write the members decodeSnapshot()
// demands, or the next launch discards the state and its identifier.
QByteArray ProductUsageReporter::encodeState(const State& state)
{
    QJsonArray buckets;
    for (const Bucket& bucket : state.buckets)
        buckets.append(QJsonObject {
            {"snapshot", UsageRequests::snapshotObject(bucket.snapshot)}, {"acknowledged", bucket.acknowledged}});
    QJsonObject object {{"installationID", state.installationID}, {"buckets", buckets}};
    if (state.nextAttempt)
        object.insert("nextAttempt", *state.nextAttempt);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Keeps millisecond precision: 1500 ms after the reference date gives 1.5, and earlier times are
// negative.
double ProductUsageReporter::referenceSeconds(const QDateTime& time)
{
    return double(referenceDate().msecsTo(time)) / 1000.0;
}

// Reads the same replaceable clock as record() and prune(), so the times stay comparable.
double ProductUsageReporter::nowSeconds() const
{
    return referenceSeconds(m_now());
}
