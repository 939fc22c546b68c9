/*
 * Keeps typed settings in a map in memory and mirrors them to one JSON file. Setters change
 * m_values and rewrite the whole file through persistLocked(), either at once or, for
 * setStringInBackground(), in a pooled task; getters read the map alone. reload() fills the map
 * from the file through decode(), the inverse of encode(). m_mutex guards the map, the write
 * bookkeeping and the state of an unreadable file, and changed() is emitted after it has been
 * released. An empty file path makes a store that lives in memory only.
 */
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/BuildInfo.h"

namespace {

// Values are stored tagged, {"t": type, "v": value}, because JSON alone cannot tell an
// integer from a double or data from a text.
QJsonValue encode(const QVariant& value)
{
    QJsonObject tagged;
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        tagged["t"] = "bool";
        tagged["v"] = value.toBool();
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        tagged["t"] = "int";
        // Written as text because a JSON number read as a double is exact only up to 2^53:
        // 9007199254740993 would come back as 9007199254740992.
        tagged["v"] = QString::number(value.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        tagged["t"] = "double";
        tagged["v"] = value.toDouble();
        break;
    case QMetaType::QString:
        tagged["t"] = "string";
        tagged["v"] = value.toString();
        break;
    case QMetaType::QByteArray:
        tagged["t"] = "data";
        tagged["v"] = QString::fromLatin1(value.toByteArray().toBase64());
        break;
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QJsonArray items;
        // Each element carries its own tag, so mixed and nested lists keep their types. An element
        // of an unsupported type becomes null here, and decode() drops it.
        for (const QVariant& item : value.toList())
            items.append(encode(item));
        tagged["t"] = "array";
        tagged["v"] = items;
        break;
    }
    case QMetaType::QVariantMap: {
        QJsonObject items;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            items[it.key()] = encode(it.value());
        tagged["t"] = "dict";
        tagged["v"] = items;
        break;
    }
    default:
        // Null, not an object, marks an unsupported type; isSupported() relies on this difference.
        return QJsonValue();
    }
    return tagged;
}

// Answers an invalid QVariant for an unknown tag or a value that does not fit its tag, and callers
// skip such entries. Inside a list this shortens the result: three elements with one undecodable
// give two.
QVariant decode(const QJsonValue& json)
{
    const QJsonObject tagged = json.toObject();
    const QString type = tagged.value("t").toString();
    const QJsonValue v = tagged.value("v");
    if (type == "bool" && v.isBool())
        return v.toBool();
    if (type == "int") {
        bool ok = false;
        const qint64 n = v.toString().toLongLong(&ok);
        return ok ? QVariant(n) : QVariant();
    }
    if (type == "double" && v.isDouble())
        return v.toDouble();
    if (type == "string" && v.isString())
        return v.toString();
    if (type == "data" && v.isString())
        return QByteArray::fromBase64(v.toString().toLatin1());
    if (type == "array" && v.isArray()) {
        QVariantList items;
        for (const QJsonValue& item : v.toArray()) {
            const QVariant decoded = decode(item);
            if (decoded.isValid())
                items.append(decoded);
        }
        return items;
    }
    if (type == "dict" && v.isObject()) {
        QVariantMap items;
        const QJsonObject object = v.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QVariant decoded = decode(it.value());
            if (decoded.isValid())
                items.insert(it.key(), decoded);
        }
        return items;
    }
    return QVariant();
}

// Looks at the outermost value only: a list counts as supported whatever its elements are. An
// invalid QVariant is not supported, so setObject() cannot be used to clear a key.
bool isSupported(const QVariant& value)
{
    return encode(value).isObject();
}

QString languageFromLocaleName(QString name)
{
    // "de_DE.UTF-8@euro" → "de-DE"; "C" and "POSIX" → "en".
    name = name.section('.', 0, 0).section('@', 0, 0).trimmed();
    // An unset variable arrives here as an empty name; the empty answer tells
    // environmentLanguages() to try the next source.
    if (name.isEmpty())
        return {};
    if (name == "C" || name == "POSIX")
        return QStringLiteral("en");
    return name.replace('_', '-');
}

}  // namespace

UserDefaults::UserDefaults(QString filePath, QObject* parent)
    : QObject(parent)
    , m_filePath(std::move(filePath))
{
    reload();
}

UserDefaults::~UserDefaults()
{
    // The background task uses this object, so it must have finished before the members are
    // destroyed.
    waitForPendingWrites();
}

UserDefaults& UserDefaults::standard()
{
    // Allocated once and never deleted, so its destructor does not run at exit and does not wait
    // for background writes. Code that needs such a value on disk before the process ends must
    // call waitForPendingWrites().
    static UserDefaults* defaults = new UserDefaults(domainFilePath(BuildInfo::bundleIdentifier()));
    return *defaults;
}

UserDefaults& UserDefaults::global()
{
    // The empty path keeps this store off the disk. The environment is read once, on first use;
    // later changes to the variables are not seen.
    static UserDefaults* defaults = [] {
        auto* d = new UserDefaults(QString());
        const QStringList languages = environmentLanguages();
        if (!languages.isEmpty())
            d->setStringList(QStringLiteral("AppleLanguages"), languages);
        return d;
    }();
    return *defaults;
}

QString UserDefaults::domainFilePath(const QString& name)
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config + QStringLiteral("/Vantorel/") + name + QStringLiteral(".json");
}

QStringList UserDefaults::environmentLanguages()
{
    QStringList result;
    const QString languageList = qEnvironmentVariable("LANGUAGE");
    // LANGUAGE is an ordered preference list. "de_AT:de:de_AT.UTF-8" gives "de-AT", "de": the
    // third entry reduces to a code already listed and is skipped.
    for (const QString& entry : languageList.split(':', Qt::SkipEmptyParts)) {
        const QString code = languageFromLocaleName(entry);
        if (!code.isEmpty() && !result.contains(code))
            result.append(code);
    }
    if (!result.isEmpty())
        return result;
    // Only consulted when LANGUAGE yields nothing. The first variable with a usable name decides
    // alone, so LC_ALL=C gives "en" even if LANG names another language.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString code = languageFromLocaleName(qEnvironmentVariable(variable));
        if (!code.isEmpty())
            return {code};
    }
    return result;
}

// The typed getters do not convert: a stored string "true" or integer 1 is no bool and gives
// nullopt, the same answer as for a missing key, whose invalid QVariant matches no type.
std::optional<bool> UserDefaults::boolValue(const QString& key) const
{
    const QVariant v = object(key);
    if (v.metaType().id() != QMetaType::Bool)
        return std::nullopt;
    return v.toBool();
}

std::optional<qint64> UserDefaults::integer(const QString& key) const
{
    const QVariant v = object(key);
    // Testing for 64-bit integers alone is enough, because setInteger() stores a qint64 and
    // decode() produces one for every "int" entry.
    if (v.metaType().id() != QMetaType::LongLong)
        return std::nullopt;
    return v.toLongLong();
}

std::optional<double> UserDefaults::doubleValue(const QString& key) const
{
    const QVariant v = object(key);
    const int type = v.metaType().id();
    // Integers are accepted too, so a value set as 2 can be read as 2.0; the reverse does not hold
    // for integer().
    if (type != QMetaType::Double && type != QMetaType::LongLong)
        return std::nullopt;
    return v.toDouble();
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const QVariant v = object(key);
    if (v.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const QVariant v = object(key);
    if (v.metaType().id() != QMetaType::QByteArray)
        return std::nullopt;
    return v.toByteArray();
}

std::optional<QStringList> UserDefaults::stringList(const QString& key) const
{
    const std::optional<QVariantList> items = array(key);
    if (!items)
        return std::nullopt;
    QStringList result;
    for (const QVariant& item : *items) {
        // One element that is not a string refuses the whole list rather than leaving a gap in it.
        if (item.metaType().id() != QMetaType::QString)
            return std::nullopt;
        result.append(item.toString());
    }
    return result;
}

std::optional<QVariantList> UserDefaults::array(const QString& key) const
{
    const QVariant v = object(key);
    if (v.metaType().id() != QMetaType::QVariantList)
        return std::nullopt;
    return v.toList();
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString& key) const
{
    const QVariant v = object(key);
    if (v.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    return v.toMap();
}

QVariant UserDefaults::object(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.value(key);
}

bool UserDefaults::contains(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

QStringList UserDefaults::keys() const
{
    std::lock_guard lock(m_mutex);
    return m_values.keys();
}

QVariantMap UserDefaults::dictionaryRepresentation() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy taken under the lock, so the caller can walk through it while other threads
    // change the store.
    return m_values;
}

bool UserDefaults::setBool(const QString& key, bool value)
{
    return store(key, value);
}

bool UserDefaults::setInteger(const QString& key, qint64 value)
{
    return store(key, QVariant::fromValue<qint64>(value));
}

bool UserDefaults::setDouble(const QString& key, double value)
{
    return store(key, value);
}

bool UserDefaults::setString(const QString& key, const QString& value)
{
    return store(key, value);
}

bool UserDefaults::setData(const QString& key, const QByteArray& value)
{
    return store(key, value);
}

bool UserDefaults::setStringList(const QString& key, const QStringList& value)
{
    // Stored as a QVariantList, the type that array() tests for and that decode() returns; a
    // QStringList kept as such would not be found again by stringList() before a restart.
    QVariantList items;
    for (const QString& s : value)
        items.append(s);
    return store(key, items);
}

bool UserDefaults::setObject(const QString& key, const QVariant& value)
{
    if (!isSupported(value))
        return false;
    // Normalise through the file form so a value reads back with the type it will have
    // after a relaunch (ints as 64-bit integers, string lists as arrays).
    return store(key, decode(encode(value)));
}

bool UserDefaults::remove(const QString& key)
{
    bool written = true;
    {
        std::lock_guard lock(m_mutex);
        // Removing an absent key succeeds without a write and without a changed() signal.
        if (!m_values.remove(key))
            return true;
        written = persistLocked();
    }
    // Emitted outside the lock's scope, so that a directly connected slot can call the getters
    // without meeting a mutex its own thread holds.
    emit changed(key);
    return written;
}

void UserDefaults::setStringInBackground(const QString& key, const QString& value)
{
    {
        std::lock_guard lock(m_mutex);
        m_values.insert(key, value);
        // One queued task serves all changes made before it takes the lock: three quick calls
        // cause one write, which holds the last value. The flag is tested and set under the same
        // lock that the task uses to clear it.
        if (!m_filePath.isEmpty() && !m_writeQueued) {
            m_writeQueued = true;
            m_pendingWrite = QtConcurrent::run([this] { persistPendingWrite(); });
        }
    }
    emit changed(key);
}

void UserDefaults::persistPendingWrite()
{
    std::lock_guard lock(m_mutex);
    // Values set from now on queue a write of their own.
    m_writeQueued = false;
    // A failure was already logged, and the value stays for this run as after a failed setter.
    persistLocked();
}

void UserDefaults::waitForPendingWrites()
{
    // The future is copied under the lock but awaited without it, since the task needs the same
    // mutex and would otherwise never finish. If nothing was ever queued, the default future does
    // not block.
    QFuture<void> pending;
    {
        std::lock_guard lock(m_mutex);
        pending = m_pendingWrite;
    }
    // Background writes run one after another under the lock: once the last one started has
    // finished, so have all the earlier ones.
    pending.waitForFinished();
}

void UserDefaults::reload()
{
    std::lock_guard lock(m_mutex);
    // Values that exist only in memory are discarded, and the protection of the file is judged
    // afresh.
    m_values.clear();
    m_preservedUnreadableFile.clear();
    m_fileProtected = false;
    if (m_filePath.isEmpty())
        return;
    QFile file(m_filePath);
    // A file that does not exist yet leaves the store empty, without a warning.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    file.close();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // Without a copy of the damaged contents a save would destroy them, so m_fileProtected
        // makes persistLocked() refuse to write until a later reload() clears it.
        if (!preserveUnreadableLocked(bytes))
            m_fileProtected = true;
        return;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QVariant value = decode(it.value());
        // An entry that cannot be decoded is left out of the map and so is also absent from the
        // file after the next save.
        if (value.isValid())
            m_values.insert(it.key(), value);
    }
}

QString UserDefaults::preservedUnreadableFile() const
{
    std::lock_guard lock(m_mutex);
    return m_preservedUnreadableFile;
}

// Finds a free name or an identical earlier copy. For "a.json" it tries "a.json.unreadable", then
// "a.json.unreadable-2", then "-3", and stops at the first name that is unused or holds the same
// bytes.
QString UserDefaults::unreadableCopyPath(const QString& filePath, const QByteArray& bytes)
{
    const QString base = filePath + QStringLiteral(".unreadable");
    QString candidate = base;
    for (int number = 2; QFileInfo::exists(candidate); ++number) {
        // The same bytes kept by an earlier start (nothing was saved since): no second copy.
        QFile existing(candidate);
        if (existing.size() == bytes.size() && existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
            return candidate;
        candidate = base + QLatin1Char('-') + QString::number(number);
    }
    return candidate;
}

bool UserDefaults::preserveUnreadableLocked(const QByteArray& bytes)
{
    // A copy, not a rename: the original stays where it was until a save replaces it, so
    // the bytes exist on disk at every moment. QFile::copy never replaces an existing file.
    const QString copy = unreadableCopyPath(m_filePath, bytes);
    // If the path exists, unreadableCopyPath() has already found the same bytes in it, and nothing
    // needs copying.
    if (!QFileInfo::exists(copy) && !QFile::copy(m_filePath, copy)) {
        qWarning("UserDefaults: %s cannot be read and cannot be copied aside; settings of this run stay "
                 "in memory and the file is left as it is",
            qPrintable(m_filePath));
        return false;
    }
    m_preservedUnreadableFile = copy;
    qWarning("UserDefaults: %s cannot be read; its contents were kept in %s and the defaults apply",
        qPrintable(m_filePath), qPrintable(copy));
    return true;
}

// The value takes effect in memory even if the write fails; false only says that it has not
// reached the disk. changed() is emitted in both cases, also when the value is the same as before.
bool UserDefaults::store(const QString& key, const QVariant& value)
{
    bool written = true;
    {
        std::lock_guard lock(m_mutex);
        m_values.insert(key, value);
        written = persistLocked();
    }
    emit changed(key);
    return written;
}

// The caller must hold m_mutex, as the whole map is read here.
bool UserDefaults::persistLocked() const
{
    // A store without a file has nothing to save, which counts as success.
    if (m_filePath.isEmpty())
        return true;
    if (m_fileProtected)
        return false;
    QJsonObject object;
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        object[it.key()] = encode(it.value());
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // before that leaves the old settings in place.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("UserDefaults: cannot write %s: %s", qPrintable(m_filePath), qPrintable(file.errorString()));
        return false;
    }
    // A write cut short (a full disk, a file size limit) may surface only when the buffer is
    // flushed: checked before the rename, so that the old file stays whole.
    const QByteArray contents = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (file.write(contents) != contents.size() || !file.flush()) {
        qWarning("UserDefaults: cannot write %s: %s", qPrintable(m_filePath), qPrintable(file.errorString()));
        // After cancelWriting(), commit() discards the temporary file instead of renaming it over
        // the settings.
        file.cancelWriting();
        file.commit();
        return false;
    }
    if (!file.commit()) {
        qWarning("UserDefaults: cannot save %s: %s", qPrintable(m_filePath), qPrintable(file.errorString()));
        return false;
    }
    return true;
}
