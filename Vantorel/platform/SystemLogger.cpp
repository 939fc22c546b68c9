/*
 * Formats info messages and delivers each to one of two places. info() first asks the Qt category
 * whether it is enabled, then builds the text, then tries the journal directly if standard error
 * leads there, and falls back to Qt's message handler. Sending directly lets the subsystem and
 * category travel as journal fields of their own.
 */
#include "platform/SystemLogger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QMessageLogger>

#ifdef VANTOREL_HAVE_SYSTEMD
#include <syslog.h>
#include <systemd/sd-journal.h>
#endif

namespace {

// True when standard error is connected to the journal, as systemd documents for services
// and session programs it starts (JOURNAL_STREAM holds stderr's device and inode).
bool standardErrorIsJournal()
{
#ifdef VANTOREL_HAVE_SYSTEMD
    // Worked out once and kept, so redirecting standard error later in the run does not change the
    // answer.
    static const bool journal = [] {
        const QByteArray stream = qgetenv("JOURNAL_STREAM");
        struct stat status { };
        if (stream.isEmpty() || fstat(STDERR_FILENO, &status) != 0)
            return false;
        return SystemLogger::isJournalStream(stream, status.st_dev, status.st_ino);
    }();
    return journal;
#else
    return false;
#endif
}

}  // namespace

// QLoggingCategory keeps the pointer it is given and does not copy the name. m_categoryName must
// therefore be declared before m_loggingCategory and stay unchanged as long as the logger lives.
SystemLogger::SystemLogger(const QString& subsystem, const QString& category)
    : m_subsystem(subsystem)
    , m_category(category)
    , m_categoryName((subsystem + QLatin1Char('.') + category).toUtf8())
    , m_loggingCategory(m_categoryName.constData(), QtInfoMsg)
{ }

void SystemLogger::info(const char* format, std::initializer_list<Argument> arguments) const
{
    // Also governs the journal path, which goes past Qt and its filter rules.
    if (!m_loggingCategory.isInfoEnabled())
        return;
    const QString message = formatMessage(QString::fromUtf8(format), QList<Argument>(arguments));
#ifdef VANTOREL_HAVE_SYSTEMD
    if (standardErrorIsJournal()) {
        // Named locals keep the bytes alive while the journal call reads their raw pointers.
        const QByteArray text = message.toUtf8();
        const QByteArray subsystem = m_subsystem.toUtf8();
        const QByteArray category = m_category.toUtf8();
        if (sd_journal_send("MESSAGE=%s", text.constData(), "PRIORITY=%i", LOG_INFO, "SYSLOG_IDENTIFIER=vantorel",
                "VANTOREL_SUBSYSTEM=%s", subsystem.constData(), "VANTOREL_CATEGORY=%s", category.constData(), nullptr)
            >= 0)
            return;
        // The journal refused the message: standard error still reaches it.
    }
#endif
    // The text goes in as an argument of "%s", so percent signs left in it are not read as
    // placeholders again.
    QMessageLogger(nullptr, 0, nullptr, m_categoryName.constData()).info("%s", qUtf8Printable(message));
}

// Scans from left to right: "%d of %ld, 100%%" with 3 and 5 gives "3 of 5, 100%". The argument's
// own type decides how it is written, so a bool under "%d" still becomes "true". A placeholder
// without an argument left yields nothing, and surplus arguments are ignored.
QString SystemLogger::formatMessage(const QString& format, const QList<Argument>& arguments)
{
    static const QString kBoolPlaceholder = QStringLiteral("%{bool}d");
    QString result;
    qsizetype next = 0;
    const auto takeArgument = [&]() -> const Argument* {
        return next < arguments.size() ? &arguments.at(next++) : nullptr;
    };
    const auto argumentText = [](const Argument* argument) -> QString {
        if (!argument)
            return {};
        if (const bool* flag = std::get_if<bool>(argument))
            return *flag ? QStringLiteral("true") : QStringLiteral("false");
        if (const qint64* number = std::get_if<qint64>(argument))
            return QString::number(*number);
        return std::get<QString>(*argument);
    };
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c != QLatin1Char('%') || i + 1 >= format.size()) {
            result.append(c);
            continue;
        }
        if (format.mid(i, kBoolPlaceholder.size()) == kBoolPlaceholder) {
            result.append(argumentText(takeArgument()));
            // The placeholder has 8 characters: 7 are skipped here and the loop's own step takes
            // the last.
            i += kBoolPlaceholder.size() - 1;
        } else if (format.at(i + 1) == QLatin1Char('%')) {
            result.append(QLatin1Char('%'));
            ++i;
        } else if (format.at(i + 1) == QLatin1Char('d') || format.at(i + 1) == QLatin1Char('@')) {
            result.append(argumentText(takeArgument()));
            ++i;
        } else if (format.mid(i + 1, 2) == QLatin1String("ld")) {
            result.append(argumentText(takeArgument()));
            i += 2;
        } else {
            // An unknown placeholder uses up no argument: its percent sign is copied here and the
            // rest follows as plain text.
            result.append(c);
        }
    }
    return result;
}

bool SystemLogger::isJournalStream(const QByteArray& journalStream, quint64 device, quint64 inode)
{
    const QList<QByteArray> parts = journalStream.split(':');
    if (parts.size() != 2)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const quint64 streamDevice = parts.at(0).toULongLong(&deviceOk);
    const quint64 streamInode = parts.at(1).toULongLong(&inodeOk);
    // Both numbers must match, because the variable is inherited: a child whose standard error was
    // redirected still sees it. "8:1234" matches device 8 and inode 1234 alone.
    return deviceOk && inodeOk && streamDevice == device && streamInode == inode;
}

const SystemLogger& lifecycleLogger()
{
    static const SystemLogger logger(QStringLiteral("com.vantorel.app"), QStringLiteral("lifecycle"));
    return logger;
}
