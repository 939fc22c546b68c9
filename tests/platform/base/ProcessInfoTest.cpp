#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include "platform/ProcessInfo.h"

namespace {

TEST(ProcessInfoTest, UptimeIsMonotonicSeconds)
{
    const double first = ProcessInfo::systemUptime();
    QThread::msleep(20);
    const double second = ProcessInfo::systemUptime();
    EXPECT_GT(first, 0);
    EXPECT_GE(second - first, 0.015);
    EXPECT_LT(second - first, 5.0);
}

TEST(ProcessInfoTest, TellsLivingProcessesFromEndedOnes)
{
    const qint32 self = ProcessInfo::currentProcessID();
    EXPECT_EQ(self, qint32(getpid()));
    EXPECT_TRUE(ProcessInfo::isProcessAlive(self));
    EXPECT_EQ(
        ProcessInfo::executablePath(self), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());

    for (qint64 invalid : {qint64(0), qint64(-1), qint64(1) << 40})
        EXPECT_FALSE(ProcessInfo::isProcessAlive(invalid)) << invalid;
    EXPECT_EQ(ProcessInfo::executablePath(0), std::nullopt);

    // A child that has exited but is not yet reaped is a zombie: it no longer runs.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    // Waits for the exit without reaping the child.
    siginfo_t info {};
    const bool zombie = waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT) == 0 && info.si_pid == child;
    ASSERT_TRUE(zombie);
    EXPECT_EQ(kill(child, 0), 0);
    EXPECT_FALSE(ProcessInfo::isProcessAlive(child));
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(ProcessInfo::isProcessAlive(child));
    EXPECT_EQ(ProcessInfo::executablePath(child), std::nullopt);
}

}  // namespace

// The state is read after the command name, which may hold spaces and parentheses; a process
// whose exit has begun still reads as running but has given up its executable already.
TEST(ProcessInfoTest, ReadsAnEndingProcessFromItsStatLine)
{
    struct Case {
        const char* line;
        bool ending;
    };
    const Case cases[] = {
        {"42 (vantorel) S 1 42 42 0 -1 4194560 0 0", false},
        {"42 (vantorel) R 1 42 42 0 -1 4194564 0 0", true},  // 0x400104: PF_EXITING set
        {"42 (vantorel) Z 1 42 42 0 -1 4227084 0 0", true},
        {"42 (vantorel) X 1 42 42 0 -1 0 0 0", true},
        {"42 (a ) Z (b) S 1 42 42 0 -1 4194560", false},
        {"42 (a ) S (b) R 1 42 42 0 -1 4194564", true},
        {"", false},
        {"42 (cut", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ProcessInfo::isEndingStatLine(QByteArray(c.line)), c.ending);
    }
}
