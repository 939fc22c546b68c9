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
    bool zombie = false;
    for (int i = 0; i < 200 && !zombie; ++i) {
        QThread::msleep(5);
        siginfo_t info {};
        zombie = waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
    }
    ASSERT_TRUE(zombie);
    EXPECT_EQ(kill(child, 0), 0);
    EXPECT_FALSE(ProcessInfo::isProcessAlive(child));
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(ProcessInfo::isProcessAlive(child));
    EXPECT_EQ(ProcessInfo::executablePath(child), std::nullopt);
}

}  // namespace
