#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

// What the system tells about processes: the monotonic uptime, this process's id, and whether
// a process still runs and what it runs (from /proc).
namespace ProcessInfo {

// Seconds since boot on the monotonic clock (CLOCK_MONOTONIC: steady, not counting suspend).
double systemUptime();
qint32 currentProcessID();

// Whether a process with this id exists and has not terminated: the signal-0 probe succeeds,
// or fails only for lack of permission (another user's process), and the process is not a
// zombie that merely waits to be reaped or a process already on its way out. Ids below 1 name
// no process.
bool isProcessAlive(qint64 processID);

// Whether a /proc/<id>/stat line shows a process that has ended or is ending: a zombie, a dead
// task, or one whose exit has begun. An unreadable line shows nothing.
bool isEndingStatLine(const QByteArray& line);

// The executable a process runs (the target of /proc/<id>/exe), when it can be read: absent
// for processes of other users, kernel threads and processes that are gone.
std::optional<QString> executablePath(qint64 processID);

}  // namespace ProcessInfo
