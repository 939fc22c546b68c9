#pragma once

#include <mutex>
#include <optional>

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// The user-defaults store: typed values under string keys, kept as a JSON file per domain
// under $XDG_CONFIG_HOME/Vantorel/ and written atomically on every change. Every value keeps
// its type (bool, integer, double, string, data, array, dictionary); a typed read of a value
// of another type answers nothing, exactly like an absent key.
//
// A file that cannot be understood (cut short, not JSON, not a JSON object) is never written
// over: its bytes are first copied beside it under a name that says so, a warning names the
// copy, and the domain starts empty. When no copy can be made, the domain stays in memory and
// leaves the file alone.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    // A domain backed by the JSON file at `filePath` (absent file: empty domain). An empty
    // path makes a domain that lives in memory only.
    explicit UserDefaults(QString filePath, QObject* parent = nullptr);
    // Waits for a write still on its way (setStringInBackground).
    ~UserDefaults() override;

    // The application's own domain.
    static UserDefaults& standard();
    // The user's system-wide domain: "AppleLanguages" seeded from LANGUAGE, LC_ALL and LANG.
    static UserDefaults& global();
    // Where the domain named `name` is kept ($XDG_CONFIG_HOME/Vantorel/<name>.json).
    static QString domainFilePath(const QString& name);
    // The preferred-language list the environment gives (LANGUAGE, else LC_ALL, else LANG;
    // "C" and "POSIX" mean English), as codes such as "de-DE".
    static QStringList environmentLanguages();

    std::optional<bool> boolValue(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    // Integers read as doubles too, as numbers do on the original platform.
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    // An array read as texts: absent when any element is not a text.
    std::optional<QStringList> stringList(const QString& key) const;
    std::optional<QVariantList> array(const QString& key) const;
    std::optional<QVariantMap> dictionary(const QString& key) const;
    // The raw value (invalid when absent).
    QVariant object(const QString& key) const;
    bool contains(const QString& key) const;
    QStringList keys() const;
    QVariantMap dictionaryRepresentation() const;

    bool setBool(const QString& key, bool value);
    bool setInteger(const QString& key, qint64 value);
    bool setDouble(const QString& key, double value);
    bool setString(const QString& key, const QString& value);
    bool setData(const QString& key, const QByteArray& value);
    // Each setter answers whether the value reached the file (always true in memory). The new
    // value is kept for this run either way, and `changed` is emitted.
    bool setStringList(const QString& key, const QStringList& value);
    // Any value of the supported types (bool, integers, double, QString, QByteArray,
    // QStringList, QVariantList, QVariantMap); other types are refused with false, and so is a
    // value that could not be written to the file.
    bool setObject(const QString& key, const QVariant& value);
    bool remove(const QString& key);

    // Like setString, except that the file is written on a worker: the value reads back at once
    // and `changed` is emitted now, but the caller does not wait for the disk (an fdatasync of
    // the whole domain, tens of milliseconds on a busy disk). Writes still on their way are
    // merged into one, which writes the domain as it is when it runs; a setter called meanwhile
    // writes it all itself. Failures are only logged.
    void setStringInBackground(const QString& key, const QString& value);
    // Returns once no background write is left to run. Call before the process exits.
    void waitForPendingWrites();

    // Re-reads the file (tests, and domains another process writes).
    void reload();
    QString filePath() const { return m_filePath; }
    // Where the last unreadable file was kept aside (empty when the file was fine).
    QString preservedUnreadableFile() const;
    // Where the unreadable `bytes` of `filePath` are kept: "<file>.unreadable", then
    // "<file>.unreadable-2", "-3", …; the first that does not exist yet, or one that already
    // holds exactly these bytes.
    static QString unreadableCopyPath(const QString& filePath, const QByteArray& bytes);

signals:
    void changed(const QString& key);

private:
    bool store(const QString& key, const QVariant& value);
    // Writes the domain as it is in memory when the worker gets to it.
    void persistPendingWrite();
    bool persistLocked() const;
    // Keeps an unreadable file's bytes beside it; false when that was not possible.
    bool preserveUnreadableLocked(const QByteArray& bytes);

    QString m_filePath;
    mutable std::recursive_mutex m_mutex;
    QVariantMap m_values;
    QString m_preservedUnreadableFile;
    // Set while the file holds bytes that could be neither read nor kept aside: nothing is
    // written over them.
    bool m_fileProtected = false;
    // A background write is queued and has not taken the lock yet.
    bool m_writeQueued = false;
    // The last background write started; it finishes after every earlier one.
    QFuture<void> m_pendingWrite;
};
