#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/SingleInstance.h"

namespace {

struct LaunchResult {
    int exitCode = -1;
    qint64 processId = 0;
    QString out;
    QString err;
};

// A launcher copied into a folder of its own beside a stand-in for the program's module (or
// into the installed layout), started with a private runtime folder. The event loop runs while
// it does, so an instance in this process answers it.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    enum class Layout { buildTree, installed, noModule };

    QString install(Layout layout)
    {
        const QString bin = layout == Layout::installed ? root.filePath("prefix/bin")
            : layout == Layout::buildTree               ? root.filePath("build")
                                                        : root.filePath("bare");
        const QString moduleFolder
            = layout == Layout::installed ? root.filePath("prefix/libexec/vantorel") : bin;
        EXPECT_TRUE(QDir().mkpath(bin));
        EXPECT_TRUE(QDir().mkpath(moduleFolder));
        const QString launcher = bin + "/vantorel";
        EXPECT_TRUE(QFile::copy(VANTOREL_LAUNCHER, launcher));
        if (layout != Layout::noModule) {
            EXPECT_TRUE(QFile::copy(VANTOREL_PROGRAM_PROBE, moduleFolder + "/vantorel-app.so"));
        }
        return launcher;
    }

    LaunchResult run(const QString& launcher, const QStringList& arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        environment.insert("LAUNCHER_PROBE", "passed on");
        process.setProcessEnvironment(environment);
        process.start(launcher, arguments);
        EXPECT_TRUE(process.waitForStarted());
        LaunchResult result;
        result.processId = process.processId();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return process.state() == QProcess::NotRunning; }, TestSupport::kPatientWaitMs));
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    }

    // What the stand-in prints when the launcher ran it in its own process.
    static QString probeOutput(qint64 processId, const QString& launcher, const QStringList& arguments)
    {
        QString text = QStringLiteral("pid %1\narg %2\n").arg(processId).arg(launcher);
        for (const QString& argument : arguments)
            text += QStringLiteral("arg %1\n").arg(argument);
        return text + QStringLiteral("env passed on\n");
    }

    QString socketPath() const { return runtime.filePath("vantorel.instance"); }

    QTemporaryDir root;
    QTemporaryDir runtime;
};

TEST_F(LauncherTest, AReopenOrAnActionIsHandedToTheRunningInstance)
{
    const QString launcher = install(Layout::buildTree);
    SingleInstance running(socketPath());
    ASSERT_TRUE(running.listen());
    QSignalSpy reopened(&running, &SingleInstance::reopenRequested);
    QSignalSpy actions(&running, &SingleInstance::actionRequested);

    const LaunchResult reopen = run(launcher, {});
    EXPECT_EQ(reopen.exitCode, 0) << reopen.err.toStdString();
    EXPECT_EQ(reopen.out.toStdString(), "");
    EXPECT_EQ(reopened.count(), 1);

    for (const QString action : {"capture", "explain"}) {
        const LaunchResult launch = run(launcher, {"--" + action});
        EXPECT_EQ(launch.exitCode, 0) << launch.err.toStdString();
        EXPECT_EQ(launch.out.toStdString(), "") << "the program was loaded for --" << action.toStdString();
        ASSERT_FALSE(actions.isEmpty());
        EXPECT_EQ(actions.takeLast().at(0).toString(), action);
    }
    EXPECT_EQ(reopened.count(), 1);
}

// Everything the launcher does not hand over itself goes to the program, in the same process
// with the same arguments and environment, even while an instance runs: the program's own
// reading of the command line decides.
TEST_F(LauncherTest, OtherLaunchesRunTheProgramInTheSameProcess)
{
    const QString launcher = install(Layout::buildTree);
    SingleInstance running(socketPath());
    ASSERT_TRUE(running.listen());
    QSignalSpy reopened(&running, &SingleInstance::reopenRequested);
    QSignalSpy actions(&running, &SingleInstance::actionRequested);
    const QStringList launches[] = {{"--help"}, {"--bogus"}, {"--capture", "--capture"}, {"-capture"},
        {"--capture=now"}, {"--pin"}, {"--vantorel-relaunch-parent", "42"}, {"capture"}};
    for (const QStringList& arguments : launches) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const LaunchResult launch = run(launcher, arguments);
        EXPECT_EQ(launch.exitCode, 7) << launch.err.toStdString();
        EXPECT_EQ(launch.out.toStdString(), probeOutput(launch.processId, launcher, arguments).toStdString());
    }
    EXPECT_EQ(reopened.count(), 0);
    EXPECT_EQ(actions.count(), 0);
}

// With no instance, a launch that would have been handed over starts the program, found beside
// the launcher in a build tree or in libexec/vantorel/ of an installation.
TEST_F(LauncherTest, WithNoInstanceTheProgramStarts)
{
    for (const Layout layout : {Layout::buildTree, Layout::installed}) {
        SCOPED_TRACE(layout == Layout::installed ? "installed" : "build tree");
        const QString launcher = install(layout);
        for (const QStringList& arguments : {QStringList(), QStringList {"--capture"}}) {
            const LaunchResult launch = run(launcher, arguments);
            EXPECT_EQ(launch.exitCode, 7) << launch.err.toStdString();
            EXPECT_EQ(launch.out.toStdString(), probeOutput(launch.processId, launcher, arguments).toStdString());
        }
        // A stale socket of an instance that ended is no instance either.
        TestSupport::leaveStaleSocket(socketPath());
        const LaunchResult afterStale = run(launcher, {"--capture"});
        EXPECT_EQ(afterStale.exitCode, 7) << afterStale.err.toStdString();
        QFile::remove(socketPath());
    }

    const QString launcher = install(Layout::noModule);
    const LaunchResult missing = run(launcher, {"--capture"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains("vantorel-app.so")) << missing.err.toStdString();
}

TEST_F(LauncherTest, AnInstanceThatDoesNotAnswerIsReported)
{
    const QString launcher = install(Layout::buildTree);
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(socketPath()));
    for (const QStringList& arguments : {QStringList(), QStringList {"--capture"}}) {
        const LaunchResult launch = run(launcher, arguments);
        EXPECT_EQ(launch.exitCode, 1);
        EXPECT_EQ(launch.err.toStdString(), "vantorel: another instance is running but does not answer\n");
        EXPECT_EQ(launch.out.toStdString(), "") << "the program was loaded";
    }
}

// A hand-over must not load Qt: that loading is what the launcher saves.
TEST_F(LauncherTest, TheLauncherLinksNoQt)
{
    QProcess readelf;
    readelf.start("readelf", {"-d", VANTOREL_LAUNCHER});
    ASSERT_TRUE(readelf.waitForFinished());
    const QString dynamic = QString::fromLocal8Bit(readelf.readAllStandardOutput());
    ASSERT_TRUE(dynamic.contains("libc.so")) << dynamic.toStdString();
    EXPECT_FALSE(dynamic.contains("libQt")) << dynamic.toStdString();
}

}  // namespace
