#pragma once

#include <initializer_list>
#include <variant>

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QString>

// A logger of the system log, named by a subsystem and a category ("com.vantorel.app" and
// "lifecycle" make the Qt logging category "com.vantorel.app.lifecycle"). Messages go to the
// systemd journal when the process's standard error is the journal (a session service), and
// otherwise through Qt's message handler to standard error. Only info-level messages exist.
class SystemLogger {
public:
    // One format argument: "%{bool}d" takes a bool (written true/false), "%d" and "%ld" an
    // integer, "%@" a text.
    using Argument = std::variant<bool, qint64, QString>;

    SystemLogger(const QString& subsystem, const QString& category);
    SystemLogger(const SystemLogger&) = delete;
    SystemLogger& operator=(const SystemLogger&) = delete;

    // Writes one info-level message; `format` is written exactly, with its placeholders
    // replaced by the arguments in order.
    void info(const char* format, std::initializer_list<Argument> arguments = {}) const;

    const QString& subsystem() const { return m_subsystem; }
    const QString& category() const { return m_category; }
    const QLoggingCategory& loggingCategory() const { return m_loggingCategory; }

    static QString formatMessage(const QString& format, const QList<Argument>& arguments);
    // Whether JOURNAL_STREAM ("device:inode") names the stream with this device and inode.
    static bool isJournalStream(const QByteArray& journalStream, quint64 device, quint64 inode);

private:
    QString m_subsystem;
    QString m_category;
    QByteArray m_categoryName;
    QLoggingCategory m_loggingCategory;
};

// The application's lifecycle log (subsystem "com.vantorel.app", category "lifecycle"), made
// on first use and shared.
const SystemLogger& lifecycleLogger();
