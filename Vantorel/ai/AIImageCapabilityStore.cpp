/*
 * Keeps a dictionary of refusal times in user defaults, keyed by a hash of endpoint and model, and
 * answers from it whether a model takes images. The query filters by age without writing anything,
 * while marking a refusal rewrites the dictionary and drops stale entries on the way. Both work
 * out the key before taking the lock, which then covers the whole read or read-modify-write, so
 * two marks through one store cannot lose each other's entry.
 */
#include "ai/AIImageCapabilityStore.h"

#include <utility>

#include <QCryptographicHash>
#include <QVariant>
#include <QVariantMap>

#include "ai/AIError.h"
#include "platform/UserDefaults.h"

const QString AIImageCapabilityStore::kDefaultsKey = QStringLiteral("ai.unsupportedImageModels.v1");

namespace {

// The stored refusal time, when the value is a number.
std::optional<double> refusalTime(const QVariant& value)
{
    // A missing entry arrives here as an invalid QVariant and, like any non-numeric value, gives
    // no time, so it counts as no refusal.
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::Int:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

bool isValidAt(double refusal, double now)
{
    const double age = now - refusal;
    // A refusal dated in the future, as after the clock was set back, has a negative age and does
    // not count. At an age of exactly 604800 seconds the entry has already expired.
    return age >= 0 && age < AIImageCapabilityStore::kExpirySeconds;
}

}  // namespace

AIImageCapabilityStore::AIImageCapabilityStore(UserDefaults& defaults, Clock now)
    : m_defaults(&defaults)
    , m_now(now ? std::move(now) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
{ }

AIImageCapabilityStore& AIImageCapabilityStore::shared()
{
    static AIImageCapabilityStore store(UserDefaults::standard());
    return store;
}

double AIImageCapabilityStore::nowSeconds() const
{
    return static_cast<double>(m_now().toMSecsSinceEpoch()) / 1000.0;
}

std::optional<QString> AIImageCapabilityStore::modelKey(const AIConfiguration& configuration)
{
    QString endpoint;
    try {
        endpoint = configuration.endpoint().toString(QUrl::FullyEncoded);
    } catch (const AIError&) {
        // An endpoint that cannot be built has no key; the caller's own checks report it.
        return std::nullopt;
    }
    // The line feed keeps the two parts apart: without it, "a" with "bc" and "ab" with "c" would
    // give the same hash.
    const QByteArray material = (endpoint + u'\n' + configuration.model.trimmed()).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(material, QCryptographicHash::Sha256).toHex());
}

bool AIImageCapabilityStore::isImageUnsupported(const AIConfiguration& configuration) const
{
    if (configuration.provider == AIProvider::builtIn)
        return true;
    const std::optional<QString> key = modelKey(configuration);
    if (!key)
        return false;
    std::lock_guard guard(m_lock);
    const std::optional<QVariantMap> records = m_defaults->dictionary(kDefaultsKey);
    if (!records)
        return false;
    const std::optional<double> refusal = refusalTime(records->value(*key));
    return refusal && isValidAt(*refusal, nowSeconds());
}

void AIImageCapabilityStore::markImageUnsupported(const AIConfiguration& configuration)
{
    const std::optional<QString> key = modelKey(configuration);
    if (!key)
        return;
    std::lock_guard guard(m_lock);
    const double now = nowSeconds();
    QVariantMap kept;
    const QVariantMap records = m_defaults->dictionary(kDefaultsKey).value_or(QVariantMap());
    for (auto it = records.begin(); it != records.end(); ++it) {
        const std::optional<double> refusal = refusalTime(it.value());
        if (refusal && isValidAt(*refusal, now))
            kept.insert(it.key(), it.value());
    }
    // Inserted after the pruning loop, so that the new time replaces an older one kept under the
    // same key.
    kept.insert(*key, now);
    m_defaults->setObject(kDefaultsKey, kept);
}
