/*
 * Tests the hand-over from a running application to its replacement: the old process launches a
 * new one with its own process ID as an argument, and the new one polls until that process is
 * gone. Real child processes, copied from a probe program into a temporary install tree, play the
 * parent where its identity in the system matters. Injected look-up, clock, sleep and launch
 * functions take over where timing or a failure has to be controlled. The coroutines need a
 * running Qt event loop, which runToEnd supplies while it turns their exceptions back into
 * ordinary throws.
 */
#include <csignal>
#include <exception>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/PlatformError.h"
#include "shell/AppRelauncher.h"

namespace {

using Kind = AppRelauncher::RelaunchError::Kind;
using ProcessState = AppRelauncher::ProcessState;

// Runs a task on this thread's event loop until it ends, and rethrows what it threw.
void runToEnd(QCoro::Task<> task)
{
    bool done = false;
    std::exception_ptr failure;
    // The captures live in the closure object, not in the coroutine frame, so the lambda must stay
    // a named local while the coroutine runs. The inner task is a parameter and is therefore kept
    // by the frame itself.
    auto wrapper = [&](QCoro::Task<> inner) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
            // Nothing awaits the wrapper, so an exception left inside it would go unseen; it is
            // carried out by pointer and thrown again below.
            failure = std::current_exception();
        }
        // Reached after success and failure alike, so a task that throws ends the wait at once and
        // does not use up the twenty seconds.
        done = true;
    };
    // QCoro tasks start running when called, so a task that never suspends has already set done by
    // the next line.
    auto running = wrapper(std::move(task));
    if (!QTest::qWaitFor([&] { return done; }, 20'000))
        throw std::runtime_error("the task did not end");
    if (failure)
        std::rethrow_exception(failure);
}

// Gives the kind of RelaunchError the body throws, or nullopt when it returns normally. Any other
// exception passes through and fails the test, so it cannot be mistaken for success.
std::optional<Kind> relaunchErrorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const AppRelauncher::RelaunchError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// Builds the command line of a replacement process. The first entry is only a placeholder, because
// the location to validate is passed to the constructor separately.
QStringList parentArguments(qint64 parent)
{
    return {QStringLiteral("/x/vantorel"), AppRelauncher::kRelaunchParentArgument, QString::number(parent)};
}

// An installed copy of the probe program (<prefix>/bin/vantorel with <prefix>/share/vantorel)
// and the probe processes a test starts, stopped at the end.
struct RelauncherFixture : ::testing::Test {
    QTemporaryDir root;
    QString installed;
    // Owned by the fixture: start() allocates and appends, TearDown() deletes. A test may kill a
    // process early but must not delete it.
    QList<QProcess*> processes;

    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        installed = install(root.filePath("prefix"));
    }

    void TearDown() override
    {
        for (QProcess* process : processes) {
            process->kill();
            // Lets QProcess collect the killed child before its object goes; otherwise the
            // destructor would meet a process that is still running.
            process->waitForFinished(5'000);
            delete process;
        }
    }

    QString install(const QString& prefix)
    {
        QDir().mkpath(prefix + "/bin");
        // The directory stays empty. Its presence beside bin is what validation asks for, as the
        // "bare" tree in ValidatesTheApplicationLocation shows.
        QDir().mkpath(prefix + "/share/vantorel");
        const QString executable = prefix + "/bin/vantorel";
        copyProbe(executable);
        return executable;
    }

    static void copyProbe(const QString& target)
    {
        EXPECT_TRUE(QFile::copy(QStringLiteral(RELAUNCH_PROBE_PATH), target));
        // Adds the owner's execute bit to whatever bits the copy already has, because a file that
        // is not executable is refused as an application.
        QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner);
    }

    // Starts a program and gives it up to five seconds to be running. The lifetime reaches the
    // probe through the environment; sleep takes its duration as an argument instead, hence the 0
    // passed with it. The process is recorded even if the start check fails, since EXPECT_TRUE
    // does not return, so TearDown() still deletes it.
    QProcess* start(const QString& program, int lifeMs, const QStringList& arguments = {}, const QString& appImage = {})
    {
        auto* process = new QProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("RELAUNCH_PROBE_SLEEP_MS", QString::number(lifeMs));
        if (!appImage.isEmpty())
            environment.insert("APPIMAGE", appImage);
        process->setProcessEnvironment(environment);
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted(5'000));
        processes.append(process);
        return process;
    }

    // Makes a relauncher that acts as the replacement started by the given parent. The three empty
    // arguments leave the launch, look-up and clock functions at their defaults, so the wait looks
    // at real processes in real time.
    AppRelauncher waitingFor(qint64 parent, AppRelauncher::SleepOperation sleep = {})
    {
        return AppRelauncher(installed, qint32(getpid()), parentArguments(parent), {}, {}, {}, std::move(sleep));
    }
};

// A sleep that counts and records the pauses it is asked for.
struct SleepLog {
    QList<double> pauses;
    // The returned function holds a pointer to this log, so the log must outlive each relauncher
    // given it. The tests therefore declare it first.
    AppRelauncher::SleepOperation operation()
    {
        return [this](double seconds, CancellationToken token) -> QCoro::Task<> {
            // Recorded before the real sleep starts, so a pause counts even if it is cut short.
            pauses.append(seconds);
            co_await sleepFor(seconds, token);
        };
    }
};

}  // namespace

TEST(AppRelauncherTest, ParsesTheParentArgumentStrictly)
{
    // Passed as the ID of the process doing the parsing. The argument 4242 is well formed and in
    // range and is refused for being that same process; 04242 has the same numeric value.
    constexpr qint32 own = 4242;
    const QString flag = AppRelauncher::kRelaunchParentArgument;
    struct Case {
        QStringList arguments;
        std::optional<qint32> parent;  // nothing with valid false: invalid
        bool valid;
    };
    // The flag is matched exactly, so the upper-case and "=12" rows count as having no flag: no
    // parent and no error. Once the flag is present it must occur once and be followed by plain
    // ASCII digits giving a positive qint32: 2147483647 is the largest value accepted, and
    // 2147483648 is already refused.
    const Case cases[] = {
        {{"/bin/vantorel"}, std::nullopt, true},
        {{"/bin/vantorel", "--vantorel-resume-guide"}, std::nullopt, true},
        {{"/bin/vantorel", flag, "12"}, 12, true},
        {{flag, "77", "/bin/vantorel"}, 77, true},
        {{"/bin/vantorel", flag, "2147483647"}, 2147483647, true},
        {{"/bin/vantorel", "--VANTOREL-RELAUNCH-PARENT", "12"}, std::nullopt, true},
        {{"/bin/vantorel", flag + "=12"}, std::nullopt, true},
        {{"/bin/vantorel", flag}, std::nullopt, false},
        {{"/bin/vantorel", flag, "12", flag, "12"}, std::nullopt, false},
        {{"/bin/vantorel", flag, ""}, std::nullopt, false},
        {{"/bin/vantorel", flag, "0"}, std::nullopt, false},
        {{"/bin/vantorel", flag, "+12"}, std::nullopt, false},
        {{"/bin/vantorel", flag, "-12"}, std::nullopt, false},
        {{"/bin/vantorel", flag, "12a"}, std::nullopt, false},
        {{"/bin/vantorel", flag, " 12"}, std::nullopt, false},
        {{"/bin/vantorel", flag, "١٢"}, std::nullopt, false},
        {{"/bin/vantorel", flag, "2147483648"}, std::nullopt, false},
        {{"/bin/vantorel", flag, "99999999999999999999"}, std::nullopt, false},
        {{"/bin/vantorel", flag, "4242"}, std::nullopt, false},
        {{"/bin/vantorel", flag, "04242"}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        std::optional<qint32> parsed;
        const auto error = relaunchErrorOf([&] { parsed = AppRelauncher::parseParentProcessID(c.arguments, own); });
        const std::string label = c.arguments.join(' ').toStdString();
        if (c.valid) {
            EXPECT_EQ(error, std::nullopt) << label;
            EXPECT_EQ(parsed, c.parent) << label;
        } else {
            EXPECT_EQ(error, Kind::invalidParentArgument) << label;
        }
    }
}

TEST_F(RelauncherFixture, ValidatesTheApplicationLocation)
{
    EXPECT_EQ(AppRelauncher(installed, 1, {}).validateApplicationBundle(), installed);
    // A link to an installed application resolves to it.
    const QString link = root.filePath("link-to-vantorel");
    ASSERT_TRUE(QFile::link(installed, link));
    EXPECT_EQ(AppRelauncher(link, 1, {}).validateApplicationBundle(), installed);

    // Each of the three trees below breaks a single condition and meets the others, so a refusal
    // points at the condition concerned.
    QDir().mkpath(root.filePath("bare/bin"));
    copyProbe(root.filePath("bare/bin/vantorel"));
    QDir().mkpath(root.filePath("other/bin"));
    QDir().mkpath(root.filePath("other/share/vantorel"));
    copyProbe(root.filePath("other/bin/vantorel-old"));
    QDir().mkpath(root.filePath("plain/bin"));
    QDir().mkpath(root.filePath("plain/share/vantorel"));
    QFile plain(root.filePath("plain/bin/vantorel"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString invalid[] = {
        QString(),
        QStringLiteral("prefix/bin/vantorel"),  // relative
        root.filePath("missing/bin/vantorel"),
        QStringLiteral(RELAUNCH_PROBE_PATH),  // a build tree
        root.filePath("bare/bin/vantorel"),  // no share/vantorel beside it
        root.filePath("other/bin/vantorel-old"),  // not the application's executable
        root.filePath("plain/bin/vantorel"),  // not executable
        root.filePath("prefix/bin"),
    };
    for (const QString& location : invalid) {
        EXPECT_EQ(relaunchErrorOf([&] { AppRelauncher(location, 1, {}).validateApplicationBundle(); }),
            Kind::invalidApplicationBundle)
            << location.toStdString();
    }
}

TEST_F(RelauncherFixture, AnAppImageIsItsOwnLocation)
{
    const QString image = root.filePath("Vantorel-x86_64.AppImage");
    copyProbe(image);
    EXPECT_EQ(relaunchErrorOf([&] { AppRelauncher(image, 1, {}).validateApplicationBundle(); }),
        Kind::invalidApplicationBundle);
    // The same path is refused above and accepted below. No bin or share directory surrounds the
    // file, so the variable naming it is what makes the difference.
    qputenv("APPIMAGE", image.toLocal8Bit());
    EXPECT_EQ(AppRelauncher(image, 1, {}).validateApplicationBundle(), image);
    EXPECT_EQ(AppRelauncher::currentApplicationLocation(), image);
    // Left set, it would carry over to later tests, and start() copies this process's environment
    // into each child.
    qunsetenv("APPIMAGE");

    // A process started from the image is known by the image, not by its mounted executable.
    QProcess* running = start(installed, 10'000, {}, image);
    EXPECT_EQ(AppRelauncher::lookUpProcess(qint32(running->processId())), ProcessState::running(image));
}

TEST_F(RelauncherFixture, LooksUpRunningExitedZombieAndReplacedProcesses)
{
    QProcess* ours = start(installed, 10'000);
    const qint32 oursID = qint32(ours->processId());
    EXPECT_EQ(AppRelauncher::lookUpProcess(oursID), ProcessState::running(installed));

    QProcess* sleeper = start(QStringLiteral("sleep"), 0, {QStringLiteral("10")});
    // Running without a location is a separate answer from exited: the process exists but is not
    // the application.
    EXPECT_EQ(AppRelauncher::lookUpProcess(qint32(sleeper->processId())), ProcessState::running(std::nullopt));

    // An upgrade replaces the executable while the old process runs: still the application.
    ASSERT_TRUE(QFile::remove(installed));
    // On Linux the old process's /proc exe link now reads as deleted, while a different file
    // stands at the path. The look-up must still report the plain path.
    copyProbe(installed);
    EXPECT_EQ(AppRelauncher::lookUpProcess(oursID), ProcessState::running(installed));

    // A child that has exited but is not reaped yet is a zombie: exited.
    const pid_t zombie = fork();
    // The child leaves through _exit so that it runs none of the test program's exit handlers and
    // does not flush a second copy of its buffered output.
    if (zombie == 0)
        _exit(0);
    ASSERT_GT(zombie, 0);
    // In /proc/<pid>/stat the state letter follows the command name in parentheses, so ") Z "
    // marks a zombie. Polling is needed because fork() may return here before the child has
    // exited.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(zombie));
            return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
        },
        TestSupport::kPatientWaitMs));
    EXPECT_EQ(AppRelauncher::lookUpProcess(qint32(zombie)), ProcessState::exited());
    // This removes the zombie, so the look-up that follows tests an ID with no process behind it.
    waitpid(zombie, nullptr, 0);
    EXPECT_EQ(AppRelauncher::lookUpProcess(qint32(zombie)), ProcessState::exited());
    // Neither 0 nor -1 is the ID of a single process, and both are answered as exited, not as an
    // error.
    EXPECT_EQ(AppRelauncher::lookUpProcess(0), ProcessState::exited());
    EXPECT_EQ(AppRelauncher::lookUpProcess(-1), ProcessState::exited());
}

TEST_F(RelauncherFixture, WaitsUntilTheParentExits)
{
    // The parent lives until the first pause, so the wait must have polled at least once
    // however slowly the machine runs.
    SleepLog sleeps;
    QProcess* parent = start(installed, 60'000);
    const qint32 parentID = qint32(parent->processId());
    // Kills the parent only while no pause is recorded. The log appends before it sleeps, so a
    // second pause finds an entry and goes straight to sleeping. Waiting for the process to finish
    // also reaps it, so the next look-up finds it gone.
    AppRelauncher::SleepOperation endParentOnFirstPause = [&, log = sleeps.operation()](
                                                               double seconds, CancellationToken token) {
        if (sleeps.pauses.isEmpty()) {
            parent->kill();
            parent->waitForFinished(TestSupport::kPatientWaitMs);
        }
        return log(seconds, token);
    };
    AppRelauncher relauncher = waitingFor(parentID, endParentOnFirstPause);
    // The limit is in seconds, whereas the shared constant is in milliseconds.
    runToEnd(relauncher.waitForParentExit(TestSupport::kPatientWaitMs / 1000.0));
    EXPECT_EQ(AppRelauncher::lookUpProcess(parentID), ProcessState::exited());
    EXPECT_GE(sleeps.pauses.size(), 1);
    // The upper bound keeps the exit from going unnoticed for long: each requested pause is at
    // most a tenth of a second.
    for (double pause : sleeps.pauses) {
        EXPECT_GT(pause, 0);
        EXPECT_LE(pause, 0.1);
    }
}

TEST_F(RelauncherFixture, ReturnsWithoutWaitingForAGoneOrZombieParent)
{
    SleepLog sleeps;
    const pid_t zombie = fork();
    if (zombie == 0)
        _exit(0);
    ASSERT_GT(zombie, 0);
    // Gives the child time to exit. While still running it would be a copy of the test program,
    // not a finished parent.
    QTest::qWait(100);
    AppRelauncher relauncher = waitingFor(zombie, sleeps.operation());
    runToEnd(relauncher.waitForParentExit(10));
    waitpid(zombie, nullptr, 0);
    // After waitpid the same ID names no process at all, so this covers the gone parent and the
    // relauncher above the zombie. Neither may cost a pause.
    AppRelauncher gone = waitingFor(zombie, sleeps.operation());
    runToEnd(gone.waitForParentExit(10));
    EXPECT_TRUE(sleeps.pauses.isEmpty());

    // Not a replacement: nothing is checked, not even the location.
    AppRelauncher ordinary(
        QStringLiteral("/nowhere"), qint32(getpid()), {QStringLiteral("/nowhere")}, {}, [](qint32) -> ProcessState {
            // Marks the test failed without leaving the function, so a state still has to be
            // returned.
            ADD_FAILURE();
            return ProcessState::exited();
        });
    runToEnd(ordinary.waitForParentExit(10));
}

TEST_F(RelauncherFixture, RefusesUnrelatedParentsAtOnce)
{
    SleepLog sleeps;
    QProcess* sleeper = start(QStringLiteral("sleep"), 0, {QStringLiteral("10")});
    // A second valid installation under another prefix. Running the same program is not enough:
    // the parent must run from the replacement's own location.
    const QString otherInstall = install(root.filePath("other"));
    QProcess* otherCopy = start(otherInstall, 10'000);
    // The first has no application location and the second a different one. Neither can change by
    // waiting, so both are refused with no pause recorded.
    for (QProcess* parent : {sleeper, otherCopy}) {
        AppRelauncher relauncher = waitingFor(parent->processId(), sleeps.operation());
        EXPECT_EQ(relaunchErrorOf([&] { runToEnd(relauncher.waitForParentExit(10)); }), Kind::unrelatedParent);
    }
    EXPECT_TRUE(sleeps.pauses.isEmpty());

    // Bad arguments and a location that is no application fail before any look-up.
    AppRelauncher badArgument(installed, qint32(getpid()), {"x", AppRelauncher::kRelaunchParentArgument, "-1"});
    EXPECT_EQ(relaunchErrorOf([&] { runToEnd(badArgument.waitForParentExit(10)); }), Kind::invalidParentArgument);
    // The sleeper would be refused as an unrelated parent, so getting the bundle error shows that
    // the location is checked first.
    AppRelauncher buildTree(
        QStringLiteral(RELAUNCH_PROBE_PATH), qint32(getpid()), parentArguments(sleeper->processId()));
    EXPECT_EQ(relaunchErrorOf([&] { runToEnd(buildTree.waitForParentExit(10)); }), Kind::invalidApplicationBundle);
}

TEST_F(RelauncherFixture, GivesUpOnAParentThatKeepsRunning)
{
    SleepLog sleeps;
    QProcess* parent = start(installed, 10'000);
    AppRelauncher relauncher = waitingFor(parent->processId(), sleeps.operation());
    EXPECT_EQ(relaunchErrorOf([&] { runToEnd(relauncher.waitForParentExit(0.35)); }), Kind::parentDidNotExit);
    // On a busy machine one look-up may outlast the whole limit, and a pause may last far
    // longer than asked, so only an upper bound holds here; the polling itself is checked
    // below on a simulated clock.
    EXPECT_LE(sleeps.pauses.size(), 6);

    // On a simulated clock, thirty seconds are about 300 polls, the last pause ending at
    // the limit.
    double now = 1000;
    int polls = 0;
    QList<double> pauses;
    AppRelauncher simulated(
        installed, qint32(getpid()), parentArguments(777), {},
        [&](qint32) {
            // Answers for ID 777 without asking the system, so no such process has to exist.
            ++polls;
            return ProcessState::running(installed);
        },
        [&] { return now; },
        [&](double seconds, CancellationToken) -> QCoro::Task<> {
            pauses.append(seconds);
            // Only the pauses move this clock, so thirty seconds pass at once and machine load
            // cannot change the count.
            now += seconds;
            co_return;
        });
    EXPECT_EQ(relaunchErrorOf([&] { runToEnd(simulated.waitForParentExit(30)); }), Kind::parentDidNotExit);
    // 30 s divided by 0.1 s gives 300 pauses, plus a look-up at the limit. Repeated floating-point
    // addition can leave a tiny remainder that costs one more, hence 302.
    EXPECT_GE(polls, 300);
    EXPECT_LE(polls, 302);
    // The clock stops at 1000 + 30 because the last pause is shortened to the time left and does
    // not overshoot.
    EXPECT_NEAR(now, 1030, 1e-6);
    for (double pause : pauses) {
        EXPECT_GT(pause, 0);
        EXPECT_LE(pause, 0.1);
    }
}

TEST_F(RelauncherFixture, CancellingTheWaitEndsIt)
{
    QProcess* parent = start(installed, 10'000);
    AppRelauncher relauncher = waitingFor(parent->processId());
    CancellationToken token;
    // The timer fires in the event loop that runToEnd() spins. The lambda holds a copy of the
    // token, so cancelling a copy has to reach the one given to the wait.
    QTimer::singleShot(150, [token] { token.cancel(); });
    EXPECT_THROW(runToEnd(relauncher.waitForParentExit(10, token)), TaskCancelled);
}

TEST_F(RelauncherFixture, RelaunchPassesItsArgumentsAndStartsOnce)
{
    QStringList launchedWith;
    QString launchedAt;
    qint32 answer = 9001;
    int launches = 0;
    // The launch function reads answer by reference, so each attempt below can report a different
    // process ID from the same relauncher.
    AppRelauncher relauncher(
        installed, 4242, {installed}, [&](QString location, QStringList arguments) -> QCoro::Task<qint32> {
            ++launches;
            launchedAt = location;
            launchedWith = arguments;
            co_return answer;
        });

    // A launch that reports no new process (or this one) may be tried again.
    for (qint32 bad : {0, -5, 4242}) {
        // 0 and -5 are no process IDs, and 4242 is the relauncher's own. After each refusal the
        // launching state is cleared, which lets the next attempt through.
        answer = bad;
        EXPECT_EQ(relaunchErrorOf([&] { runToEnd(relauncher.relaunch(false)); }), Kind::replacementNotStarted);
        EXPECT_FALSE(relauncher.launching());
        EXPECT_EQ(relauncher.replacementPID(), std::nullopt);
    }
    answer = 9001;
    runToEnd(relauncher.relaunch(true));
    EXPECT_EQ(launchedAt, installed);
    // Passing true adds the resume flag after the parent pair; with false only the pair is sent,
    // as the next test checks.
    EXPECT_EQ(launchedWith, (QStringList {"--vantorel-relaunch-parent", "4242", "--vantorel-resume-guide"}));
    EXPECT_EQ(relauncher.replacementPID(), 9001);
    EXPECT_EQ(relaunchErrorOf([&] { runToEnd(relauncher.relaunch(false)); }), Kind::alreadyLaunching);
    // Three refused answers and one success make four. The last call is turned away before it
    // reaches the launch function.
    EXPECT_EQ(launches, 4);
}

TEST_F(RelauncherFixture, RelaunchRefusesASecondCallWhileTheFirstRuns)
{
    bool release = false;
    AppRelauncher relauncher(installed, 4242, {installed}, [&](QString, QStringList arguments) -> QCoro::Task<qint32> {
        EXPECT_EQ(arguments, (QStringList {"--vantorel-relaunch-parent", "4242"}));
        co_await sleepFor(0.05, {});
        // Holds the first launch open until the test sets release, so the second call is certain
        // to meet an unfinished one.
        while (!release)
            co_await sleepFor(0.01, {});
        co_return 9002;
    });
    std::optional<Kind> first;
    bool firstDone = false;
    // Stores the outcome in locals because runToEnd() would block until the first call ended, and
    // the second has to be made before that.
    auto watch = [&]() -> QCoro::Task<> {
        try {
            co_await relauncher.relaunch(false);
        } catch (const AppRelauncher::RelaunchError& error) {
            first = error.kind();
        }
        firstDone = true;
    };
    auto running = watch();
    // The coroutine has already run to its first suspension inside watch(), so the state is set
    // without a turn of the event loop.
    EXPECT_TRUE(relauncher.launching());
    EXPECT_EQ(relaunchErrorOf([&] { runToEnd(relauncher.relaunch(false)); }), Kind::alreadyLaunching);
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstDone; }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(first, std::nullopt);
    EXPECT_EQ(relauncher.replacementPID(), 9002);
}

TEST_F(RelauncherFixture, RelaunchFailuresLeaveTheParentUsable)
{
    int launches = 0;
    AppRelauncher::LaunchOperation failing = [&](QString, QStringList) -> QCoro::Task<qint32> {
        ++launches;
        throw PlatformError(PlatformError::kPosixDomain, 2, QStringLiteral("gone"));
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself, not the awaited task.
        co_return 0;
    };
    AppRelauncher relauncher(installed, 4242, {installed}, failing);
    // An error from the launch function arrives unchanged, not wrapped in a RelaunchError.
    EXPECT_THROW(runToEnd(relauncher.relaunch(false)), PlatformError);
    EXPECT_FALSE(relauncher.launching());
    EXPECT_EQ(relauncher.replacementPID(), std::nullopt);

    AppRelauncher notInstalled(QStringLiteral(RELAUNCH_PROBE_PATH), 4242, {}, failing);
    EXPECT_EQ(relaunchErrorOf([&] { runToEnd(notInstalled.relaunch(false)); }), Kind::invalidApplicationBundle);
    // An own ID of 0 could not be handed on as a parent argument, since the parser refuses it, so
    // the launch is not attempted.
    AppRelauncher noProcess(installed, 0, {}, failing);
    EXPECT_EQ(relaunchErrorOf([&] { runToEnd(noProcess.relaunch(false)); }), Kind::invalidParentArgument);
    CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(runToEnd(relauncher.relaunch(false, cancelled)), TaskCancelled);
    // The one launch is the first failing call. The invalid location, the zero ID and the
    // cancelled token all stop before the shared launch function.
    EXPECT_EQ(launches, 1);
}

TEST_F(RelauncherFixture, RelaunchStartsTheSameExecutableDetached)
{
    const QString record = root.filePath("started.txt");
    // Set in this process because the detached child inherits its environment; it is removed again
    // once the launch is done.
    qputenv("RELAUNCH_PROBE_OUTPUT", record.toLocal8Bit());
    AppRelauncher relauncher(installed, qint32(getpid()), {installed});
    runToEnd(relauncher.relaunch(true));
    qunsetenv("RELAUNCH_PROBE_OUTPUT");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(record); }, TestSupport::kPatientWaitMs));
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // The record holds the new process's ID, one line not compared here, and then the three
    // arguments.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.at(0).toInt(), relauncher.replacementPID());
    EXPECT_EQ(lines.mid(2),
        (QStringList {"--vantorel-relaunch-parent", QString::number(getpid()), "--vantorel-resume-guide"}));
}

TEST(AppRelauncherTest, ErrorsDescribeThemselves)
{
    for (Kind kind : {Kind::invalidApplicationBundle, Kind::alreadyLaunching, Kind::replacementNotStarted,
             Kind::invalidParentArgument, Kind::unrelatedParent, Kind::parentDidNotExit}) {
        const AppRelauncher::RelaunchError error(kind);
        EXPECT_FALSE(error.localizedDescription().isEmpty());
        // toStdString() gives UTF-8, so what() has to carry the same text in that encoding.
        EXPECT_STREQ(error.what(), error.localizedDescription().toStdString().c_str());
    }
}
