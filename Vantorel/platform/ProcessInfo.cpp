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

// The /proc/<id>/stat line; empty when it cannot be read.
QByteArray statLine(qint64 processID)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(processID));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    return stat.read(4096);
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
    return !isEndingStatLine(statLine(processID));
}

bool isEndingStatLine(const QByteArray& line)
{
    // "pid (comm) S ppid pgrp session tty tpgid flags …": the command name may hold spaces and
    // parentheses, so the fields are counted after the last closing parenthesis.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return false;
    const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
    if (fields.isEmpty() || fields.first().isEmpty())
        return false;
    const char state = fields.first().at(0);
    if (state == 'Z' || state == 'X')
        return true;
    // A process that has begun to exit (PF_EXITING) has already given up its memory and
    // executable while its state still reads as running.
    constexpr quint64 kExitingFlag = 0x4;
    bool parsed = false;
    const quint64 flags = fields.size() > 6 ? fields.at(6).toULongLong(&parsed) : 0;
    return parsed && (flags & kExitingFlag);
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
