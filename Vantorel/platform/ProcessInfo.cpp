#include "platform/ProcessInfo.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <limits>
#include <sys/types.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

namespace {

// The state letter of /proc/<id>/stat ("R", "S", "Z", …); absent when it cannot be read.
std::optional<char> processStateLetter(qint64 processID)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(processID));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.read(4096);
    // "pid (comm) S …": the command name may hold spaces and parentheses, so look after the
    // last closing parenthesis.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size())
        return std::nullopt;
    return line.at(close + 2);
}

}  // namespace

namespace ProcessInfo {

double systemUptime()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

qint32 currentProcessID()
{
    return qint32(getpid());
}

bool isProcessAlive(qint64 processID)
{
    if (processID < 1 || processID > std::numeric_limits<pid_t>::max())
        return false;
    if (kill(pid_t(processID), 0) != 0 && errno != EPERM)
        return false;
    const std::optional<char> state = processStateLetter(processID);
    return !state || (*state != 'Z' && *state != 'X');
}

std::optional<QString> executablePath(qint64 processID)
{
    if (processID < 1)
        return std::nullopt;
    const QString target = QFileInfo(QStringLiteral("/proc/%1/exe").arg(processID)).symLinkTarget();
    if (target.isEmpty())
        return std::nullopt;
    return target;
}

}  // namespace ProcessInfo
