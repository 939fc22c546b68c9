/*
 * Finds the running executable and works out from its location where helper programs are and
 * whether the layout is an installed one. helperProgramIn and isInstalledApplication take their
 * inputs as arguments; helperProgram and runsAsInstalledApplication pass them the live process's
 * values. Results are not cached, so a later call looks at the disk again.
 */
#include "platform/ApplicationBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
const QString kExecutableName = QStringLiteral("vantorel");
const QString kSharedFolder = QStringLiteral("share/vantorel");
}  // namespace

namespace ApplicationBundle {

QString executablePath()
{
    // applicationFilePath() needs the application object; before one exists, the kernel's link
    // gives the path.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

std::optional<QString> appImagePath()
{
    const QString value = qEnvironmentVariable("APPIMAGE");
    if (value.isEmpty() || !QFileInfo(value).isFile())
        return std::nullopt;
    return QFileInfo(value).absoluteFilePath();
}

std::optional<QString> helperProgramIn(const QString& programFolder, const QString& name)
{
    for (const QString& folder : {programFolder, programFolder + QStringLiteral("/../libexec/vantorel")}) {
        // cleanPath resolves `..` as text: from /usr/bin the second candidate becomes
        // /usr/libexec/vantorel/ plus the name.
        const QString path = QDir::cleanPath(folder + u'/' + name);
        const QFileInfo program(path);
        if (program.isFile() && program.isExecutable())
            return path;
    }
    return std::nullopt;
}

std::optional<QString> helperProgram(const QString& name)
{
    return helperProgramIn(QFileInfo(executablePath()).absolutePath(), name);
}

bool isInstalledApplication(const QString& executablePath, const QString& appImageValue)
{
    if (!appImageValue.isEmpty() && QFileInfo(appImageValue).isFile())
        return true;
    const QFileInfo executable(executablePath);
    if (executable.fileName() != kExecutableName)
        return false;
    QDir bin = executable.absoluteDir();
    // cdUp moves `bin` itself to the prefix, so /usr/bin/vantorel is checked against
    // /usr/share/vantorel.
    if (bin.dirName() != QLatin1String("bin") || !bin.cdUp())
        return false;
    return QFileInfo(bin.filePath(kSharedFolder)).isDir();
}

bool runsAsInstalledApplication()
{
    return isInstalledApplication(executablePath(), qEnvironmentVariable("APPIMAGE"));
}

}  // namespace ApplicationBundle
