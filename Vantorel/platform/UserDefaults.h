#pragma once

#include <mutex>
#include <optional>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// The user-defaults store: typed values under string keys, kept as a JSON file per domain
// under $XDG_CONFIG_HOME/Vantorel/ and written atomically on every change. Every value keeps
// its type (bool, integer, double, string, data, array, dictionary); a typed read of a value
// of another type answers nothing, exactly like an absent key.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    // A domain backed by the JSON file at `filePath` (absent file: empty domain). An empty
    // path makes a domain that lives in memory only.
    explicit UserDefaults(QString filePath, QObject* parent = nullptr);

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

    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, qint64 value);
    void setDouble(const QString& key, double value);
    void setString(const QString& key, const QString& value);
    void setData(const QString& key, const QByteArray& value);
    void setStringList(const QString& key, const QStringList& value);
    // Any value of the supported types (bool, integers, double, QString, QByteArray,
    // QStringList, QVariantList, QVariantMap); other types are refused with false.
    bool setObject(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Re-reads the file (tests, and domains another process writes).
    void reload();
    QString filePath() const { return m_filePath; }

signals:
    void changed(const QString& key);

private:
    void store(const QString& key, const QVariant& value);
    void persistLocked() const;

    QString m_filePath;
    mutable std::recursive_mutex m_mutex;
    QVariantMap m_values;
};
