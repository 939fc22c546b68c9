/*
 * Turns starting at login on and off through one desktop entry file, whose presence and contents
 * are the whole state. Installing builds the complete text first and then replaces the file;
 * removing deletes it. The enabled check parses the file afresh at each call, so changes made by
 * desktop settings are seen. Write and removal failures surface as PlatformError, while an
 * unreadable file just counts as disabled.
 */
#include "platform/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include "platform/PlatformError.h"

namespace {

const QString kEntryFileName = QStringLiteral("vantorel.desktop");
const QString kIconName = QStringLiteral("vantorel");
// The codes a file that cannot be written or removed reports.
constexpr int kFileWriteUnknownError = 512;
constexpr int kFileInvalidNameError = 514;

// One argument of an Exec line: always quoted, with `"`, `` ` ``, `$` and `\` escaped inside
// the quotes; then, because the whole value is a desktop-entry string, every backslash is
// doubled, and a literal `%` is written `%%` so it is no field code.
QString execArgument(const QString& argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar character : argument) {
        if (character == u'"' || character == u'`' || character == u'$' || character == u'\\')
            quoted.append(u'\\');
        quoted.append(character);
    }
    quoted.append(u'"');
    // This must follow the quoting loop, so that the backslashes added there are doubled too: `$`
    // becomes `\$` and then `\\$`, and one backslash ends up as four. Doubling first would leave
    // the loop's own escapes single.
    quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    quoted.replace(QStringLiteral("%"), QStringLiteral("%%"));
    return quoted;
}

bool hasControlCharacters(const QString& text)
{
    for (const QChar character : text) {
        // A line break in a value would end its line and let the rest be read as another key.
        // Space (0x20) is allowed.
        if (character.unicode() < 0x20 || character.unicode() == 0x7f)
            return true;
    }
    return false;
}

}  // namespace

AutostartEntry::AutostartEntry(QString filePath)
    : m_filePath(filePath.isEmpty() ? QDir(defaultFolder()).filePath(kEntryFileName) : std::move(filePath))
{ }

QString AutostartEntry::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

bool AutostartEntry::isEnabled() const
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inMainGroup = false;
    // A file that opens is enabled until one of the two keys says otherwise; a missing file has
    // already returned false.
    bool enabled = true;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            // Keys count only inside the main group, so a `Hidden=true` under an action's group
            // changes nothing.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Hidden") && value == QLatin1String("true"))
            enabled = false;
        // Both values are compared exactly, in lower case; `False` would leave the entry enabled.
        if (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false"))
            enabled = false;
    }
    return enabled;
}

QString AutostartEntry::desktopEntryText(const QString& program, const QString& name)
{
    if (program.isEmpty() || hasControlCharacters(program) || hasControlCharacters(name))
        throw PlatformError(PlatformError::kCocoaDomain, kFileInvalidNameError,
            QStringLiteral("The program path cannot be written into an autostart entry."));
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=%1\n").arg(name);
    text += QStringLiteral("Exec=%1\n").arg(execArgument(program));
    text += QStringLiteral("Icon=%1\n").arg(kIconName);
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text;
}

void AutostartEntry::install(const QString& program, const QString& name) const
{
    // Building the text first means a rejected path throws before the folder or file is touched.
    const QString text = desktopEntryText(program, name);
    const QString folder = QFileInfo(m_filePath).absolutePath();
    QSaveFile file(m_filePath);
    // The order matters: the folder must exist before QSaveFile can open its temporary file there,
    // and only commit() puts that file in place. If an earlier step fails, the temporary file is
    // dropped and a previous entry stays as it was.
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        const QString reason = file.errorString().isEmpty() ? QStringLiteral("cannot create %1").arg(folder)
                                                            : file.errorString();
        throw PlatformError(PlatformError::kCocoaDomain, kFileWriteUnknownError, reason);
    }
}

void AutostartEntry::remove() const
{
    QFile file(m_filePath);
    // exists() follows links and is false for a dangling one, so the second test is what gets such
    // a link removed as well.
    if (!QFileInfo(m_filePath).exists() && !QFileInfo(m_filePath).isSymLink())
        return;
    if (!file.remove())
        throw PlatformError(PlatformError::kCocoaDomain, kFileWriteUnknownError, file.errorString());
}
