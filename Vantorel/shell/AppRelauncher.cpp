/*
 * Hands the running application over to a second copy of itself, in two halves joined by a process
 * id on the command line. relaunch checks the location, starts the copy with this process's id and
 * remembers the new id. The copy reads the id in waitForParentExit and polls until that process is
 * gone, turns out to be another program or time runs out. Locations are compared in normalised
 * form, so a path through a symbolic link still matches.
 */
#include "shell/AppRelauncher.h"

#include <algorithm>
#include <limits>

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "platform/ApplicationBundle.h"
#include "platform/ProcessEnvironment.h"
#include "platform/ProcessInfo.h"
#include "shell/LocalizedText.h"

namespace {

// What /proc/<id>/exe shows for an executable that was replaced (an upgrade) after the
// process started: the process still runs the application at that path.
const QString kDeletedSuffix = QStringLiteral(" (deleted)");

QCoro::Task<qint32> startDetachedInstance(QString location, QStringList arguments)
{
    qint64 processID = 0;
    if (!QProcess::startDetached(location, arguments, QString(), &processID))
        throw AppRelauncher::RelaunchError(AppRelauncher::RelaunchError::Kind::replacementNotStarted);
    co_return qint32(processID);
}

}  // namespace

QString AppRelauncher::RelaunchError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::invalidApplicationBundle:
        return localizedText(QStringLiteral("无法定位当前应用，请从已安装的 Vantorel 打开后重试。"));
    case Kind::alreadyLaunching:
        return localizedText(QStringLiteral("Vantorel 正在重新打开，请稍候。"));
    case Kind::replacementNotStarted:
        return localizedText(QStringLiteral("未能打开新的 Vantorel 进程，当前应用仍可使用。"));
    case Kind::invalidParentArgument:
        return localizedText(QStringLiteral("重新打开参数无效，请直接打开 Vantorel。"));
    case Kind::unrelatedParent:
        return localizedText(QStringLiteral("无法确认需要退出的 Vantorel 进程，请直接打开应用。"));
    case Kind::parentDidNotExit:
        return localizedText(QStringLiteral("原 Vantorel 进程尚未退出，已停止本次重新打开。"));
    }
    return {};
}

// The text is kept in m_what because the returned pointer must outlive this call; it holds until
// the next what() or the end of the error object. The fixed text is there because an exception
// leaving a noexcept function ends the program.
const char* AppRelauncher::RelaunchError::what() const noexcept
{
    try {
        m_what = localizedDescription().toStdString();
    } catch (...) {
        return "relaunch error";
    }
    return m_what.c_str();
}

AppRelauncher::AppRelauncher(QString bundleURL, qint32 processID, QStringList arguments, LaunchOperation launch,
    ProcessLookup processLookup, UptimeOperation uptime, SleepOperation sleep)
    : m_bundleURL(std::move(bundleURL))
    , m_processID(processID)
    , m_arguments(std::move(arguments))
    , m_launch(launch ? std::move(launch) : LaunchOperation(&startDetachedInstance))
    , m_processLookup(processLookup ? std::move(processLookup) : ProcessLookup(&AppRelauncher::lookUpProcess))
    , m_uptime(uptime ? std::move(uptime) : UptimeOperation(&ProcessInfo::systemUptime))
    , m_sleep(sleep ? std::move(sleep) : SleepOperation(&sleepFor))
{ }

QString AppRelauncher::currentApplicationLocation()
{
    return ApplicationBundle::appImagePath().value_or(ApplicationBundle::executablePath());
}

QString AppRelauncher::normalisedLocation(const QString& location)
{
    if (location.isEmpty() || QDir::isRelativePath(location))
        return {};
    // cleanPath works on the text alone, turning "/opt/a/../b" into "/opt/b". canonicalFilePath
    // then resolves links but gives an empty text for a path that does not exist, in which case
    // the cleaned form is used.
    const QString cleaned = QDir::cleanPath(location);
    const QString canonical = QFileInfo(cleaned).canonicalFilePath();
    return canonical.isEmpty() ? cleaned : canonical;
}

bool AppRelauncher::isApplicationLocation(const QString& normalisedLocation)
{
    if (normalisedLocation.isEmpty())
        return false;
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    if (!appImage.isEmpty() && AppRelauncher::normalisedLocation(appImage) == normalisedLocation)
        return QFileInfo(normalisedLocation).isFile();
    return ApplicationBundle::isInstalledApplication(normalisedLocation, QString());
}

std::optional<qint32> AppRelauncher::parseParentProcessID(const QStringList& arguments, qint32 currentProcessID)
{
    qsizetype position = -1;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) != kRelaunchParentArgument)
            continue;
        if (position >= 0)
            throw RelaunchError(RelaunchError::Kind::invalidParentArgument);
        position = i;
    }
    if (position < 0)
        return std::nullopt;
    if (position + 1 >= arguments.size())
        throw RelaunchError(RelaunchError::Kind::invalidParentArgument);
    const QString& text = arguments.at(position + 1);
    if (text.isEmpty())
        throw RelaunchError(RelaunchError::Kind::invalidParentArgument);
    // The 64-bit total cannot overflow, since the limit is tested after each digit: 2147483647 is
    // accepted and 2147483648 is refused on its last digit. Signs and spaces are refused, but
    // leading zeros are not, so "007" means 7.
    qint64 value = 0;
    for (const QChar character : text) {
        if (character < u'0' || character > u'9')
            throw RelaunchError(RelaunchError::Kind::invalidParentArgument);
        value = value * 10 + (character.unicode() - u'0');
        if (value > std::numeric_limits<qint32>::max())
            throw RelaunchError(RelaunchError::Kind::invalidParentArgument);
    }
    // A process waiting for its own id could only end in the timeout.
    if (value <= 0 || value == currentProcessID)
        throw RelaunchError(RelaunchError::Kind::invalidParentArgument);
    return qint32(value);
}

QString AppRelauncher::validateApplicationBundle() const
{
    const QString location = normalisedLocation(m_bundleURL);
    if (location.isEmpty() || !QFileInfo(location).isFile())
        throw RelaunchError(RelaunchError::Kind::invalidApplicationBundle);
    if (!isApplicationLocation(location))
        throw RelaunchError(RelaunchError::Kind::invalidApplicationBundle);
    const QFileInfo given(m_bundleURL);
    if (!given.isFile() || !given.isExecutable())
        throw RelaunchError(RelaunchError::Kind::invalidApplicationBundle);
    return location;
}

AppRelauncher::ProcessState AppRelauncher::lookUpProcess(qint32 processID)
{
    if (!ProcessInfo::isProcessAlive(processID))
        return ProcessState::exited();
    std::optional<QString> location;
    // APPIMAGE is read from the other process's environment and takes precedence over its
    // executable. When it is set but names no existing file, the executable is not tried and the
    // location stays absent.
    const std::optional<QByteArray> appImage = ProcessEnvironment::value(processID, "APPIMAGE");
    if (appImage && !appImage->isEmpty()) {
        const QString image = normalisedLocation(QString::fromLocal8Bit(*appImage));
        if (!image.isEmpty() && QFileInfo(image).isFile())
            location = image;
    } else if (std::optional<QString> executable = ProcessInfo::executablePath(processID)) {
        // "/usr/bin/vantorel (deleted)" becomes "/usr/bin/vantorel", so a parent whose file an
        // upgrade replaced still matches the new copy's location.
        if (executable->endsWith(kDeletedSuffix))
            executable->chop(kDeletedSuffix.size());
        const QString normalised = normalisedLocation(*executable);
        if (!normalised.isEmpty() && ApplicationBundle::isInstalledApplication(normalised, QString()))
            location = normalised;
    }
    // A process that ended while it was being looked at is gone, not unrelated.
    if (!location && !ProcessInfo::isProcessAlive(processID))
        return ProcessState::exited();
    return ProcessState::running(location);
}

QCoro::Task<> AppRelauncher::relaunch(bool resumeGuide, CancellationToken token)
{
    // m_replacementPID is not cleared after a success, so this object starts at most one
    // replacement; a failed start may be tried again.
    if (m_launching || m_replacementPID)
        throw RelaunchError(RelaunchError::Kind::alreadyLaunching);
    const QString location = validateApplicationBundle();
    if (m_processID < 1)
        throw RelaunchError(RelaunchError::Kind::invalidParentArgument);
    // The last point at which cancelling has an effect: once the copy is being started, the token
    // is not looked at.
    token.throwIfCancelled();

    // Set after the checks, so that their exceptions cannot leave it on, and before the await, so
    // that a second call made meanwhile is refused.
    m_launching = true;
    QStringList arguments {kRelaunchParentArgument, QString::number(m_processID)};
    if (resumeGuide)
        arguments.append(kResumeGuideArgument);
    qint32 replacement = 0;
    try {
        replacement = co_await m_launch(location, arguments);
    } catch (...) {
        m_launching = false;
        throw;
    }
    // An id below 1 or equal to this process's own cannot belong to a new process, so it counts as
    // a failed start.
    if (replacement < 1 || replacement == m_processID) {
        m_launching = false;
        throw RelaunchError(RelaunchError::Kind::replacementNotStarted);
    }
    m_replacementPID = replacement;
    m_launching = false;
}

QCoro::Task<> AppRelauncher::waitForParentExit(double timeoutSeconds, CancellationToken token)
{
    const std::optional<qint32> parent = parseParentProcessID(m_arguments, m_processID);
    if (!parent)
        co_return;
    const QString ownLocation = validateApplicationBundle();
    const double start = m_uptime();
    for (;;) {
        token.throwIfCancelled();
        // The parent is looked at before the time is tested, so a timeout of 0 still succeeds when
        // it has already gone.
        const ProcessState state = m_processLookup(*parent);
        if (state.kind == ProcessState::Kind::exited)
            co_return;
        // This also stops the wait when the id now belongs to some other program.
        if (!state.location || normalisedLocation(*state.location) != ownLocation)
            throw RelaunchError(RelaunchError::Kind::unrelatedParent);
        const double remaining = timeoutSeconds - (m_uptime() - start);
        if (!(remaining > 0))
            throw RelaunchError(RelaunchError::Kind::parentDidNotExit);
        // With a timeout of 0.25 the pauses are about 0.1, 0.1 and 0.05 seconds, followed by one
        // last look.
        co_await m_sleep(std::min(remaining, kPollIntervalSeconds), token);
    }
}
