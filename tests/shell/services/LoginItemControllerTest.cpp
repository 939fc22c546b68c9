/*
 * Tests how a controller turns the login item on and off, reports failures and applies the
 * on-by-default setting once. Most cases put a counting fake between the controller and the
 * platform, so they can compare register and unregister calls, the resulting status and the marker
 * kept in a temporary defaults file. The last two tests swap the fake for the service that writes
 * a real autostart file, then read that file back or make writing impossible. A new controller on
 * the same defaults stands for another launch, because the marker is the state that carries over.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/AutostartEntry.h"
#include "platform/PlatformError.h"
#include "platform/UserDefaults.h"
#include "shell/LocalizedText.h"
#include "shell/LoginItemController.h"
#include "shell/SystemLoginItemService.h"

namespace {

// The key that records that the default has been dealt with. Tests remove it to get back to the
// state of a first launch.
const QString kMarker = QStringLiteral("loginItem.defaultApplied.v1");

// Plays the platform side with the raw status numbers: 1 after a registration, 0 after an
// unregistration. A call that fails leaves the status as it was, so a test can tell an attempt
// from a success.
class FakeLoginItemService : public LoginItemService {
public:
    int systemStatus = 0;
    int registrations = 0;
    int unregistrations = 0;
    // While set, both calls throw with this text. It stays in force until a test resets it.
    std::optional<QString> failure;

    int status() const override { return systemStatus; }
    void registerMainApplication() override
    {
        // Counted before the throw, so a failed attempt shows up in the total as well.
        ++registrations;
        if (failure)
            throw PlatformError(PlatformError::kCocoaDomain, 1, *failure);
        systemStatus = 1;
    }
    void unregisterMainApplication() override
    {
        ++unregistrations;
        if (failure)
            throw PlatformError(PlatformError::kCocoaDomain, 1, *failure);
        systemStatus = 0;
    }
};

struct LoginItemFixture : ::testing::Test {
    // Must stay above the defaults, whose initializer asks it for a path. Members are destroyed in
    // reverse order, so the folder also outlives the defaults stored in it.
    QTemporaryDir directory;
    UserDefaults defaults {directory.filePath("defaults.json")};
    std::shared_ptr<FakeLoginItemService> service = std::make_shared<FakeLoginItemService>();

    // Builds the layout that counts as installed: a bin folder holding the program, beside a share
    // folder with its data. The tree does not exist until this is called, which the test of
    // uninstalled locations relies on.
    QString installedLocation()
    {
        const QString prefix = directory.filePath("usr");
        QDir().mkpath(prefix + "/bin");
        QDir().mkpath(prefix + "/share/vantorel");
        QFile executable(prefix + "/bin/vantorel");
        EXPECT_TRUE(executable.open(QIODevice::WriteOnly));
        // The file is empty and is not run here; it just has to exist with the owner's execute
        // bit.
        executable.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return executable.fileName();
    }
};

// The program an Exec line starts, decoded the way a desktop session decodes it.
QString execProgram(const QString& entryText)
{
    // Undoes two layers of escaping in turn, then the percent signs. A single backslash in the
    // path takes four in the file: the first pass turns four into two, the second turns two into
    // one. Should several Exec lines occur, the last one wins.
    QString exec;
    for (const QString& line : entryText.split('\n')) {
        if (line.startsWith("Exec="))
            exec = line.mid(5);
    }
    QString unescaped;  // desktop-entry string escapes
    for (qsizetype i = 0; i < exec.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (exec.at(i) == u'\\' && i + 1 < exec.size()) {
            const QChar next = exec.at(++i);
            unescaped.append(next == u's' ? QChar(u' ') : next == u'n' ? QChar(u'\n') : next);
        } else {
            unescaped.append(exec.at(i));
        }
    }
    // The whole value has to be one quoted word, so an argument after the closing quote would fail
    // here.
    EXPECT_TRUE(unescaped.startsWith(u'"') && unescaped.endsWith(u'"')) << unescaped.toStdString();
    QString program;  // inside the quotes, a backslash escapes the next character
    // The bounds leave out the opening and the closing quote.
    for (qsizetype i = 1; i + 1 < unescaped.size(); ++i) {
        if (unescaped.at(i) == u'\\')
            ++i;
        program.append(unescaped.at(i));
    }
    // Percent signs come last: a literal %u in the path has to be written as %%u, or it would be
    // read as a field code.
    return program.replace("%%", "%");
}

}  // namespace

TEST_F(LoginItemFixture, SwitchesOnlyWhenTheStatusAsksForIt)
{
    // One row gives the raw status beforehand, the switch direction, the calls expected from it
    // and the status afterwards.
    struct Case {
        int systemStatus;
        bool enable;
        int registrations;
        int unregistrations;
        LoginItemStatus after;
    };
    // Enabling registers from 0, 3 and even the unknown 9, but not from 1, where it is already on,
    // nor from 2, where approval is pending. Disabling from 2 still unregisters, so a pending
    // request is withdrawn.
    const Case cases[] = {
        {0, true, 1, 0, LoginItemStatus::enabled},
        {1, true, 0, 0, LoginItemStatus::enabled},
        {2, true, 0, 0, LoginItemStatus::requiresApproval},
        {3, true, 1, 0, LoginItemStatus::enabled},
        {9, true, 1, 0, LoginItemStatus::enabled},
        {0, false, 0, 0, LoginItemStatus::notRegistered},
        {1, false, 0, 1, LoginItemStatus::notRegistered},
        {2, false, 0, 1, LoginItemStatus::notRegistered},
    };
    for (const Case& c : cases) {
        auto fake = std::make_shared<FakeLoginItemService>();
        fake->systemStatus = c.systemStatus;
        // Cleared for each row, so the check below proves that this very switch wrote the marker,
        // including rows where no service call was needed.
        defaults.remove(kMarker);
        LoginItemController controller(fake, defaults);
        controller.setEnabled(c.enable);
        EXPECT_EQ(fake->registrations, c.registrations) << c.systemStatus << c.enable;
        EXPECT_EQ(fake->unregistrations, c.unregistrations) << c.systemStatus << c.enable;
        EXPECT_EQ(controller.status(), c.after) << c.systemStatus << c.enable;
        EXPECT_EQ(controller.errorMessage(), std::nullopt);
        EXPECT_EQ(defaults.boolValue(kMarker), true);
    }
    // Known raw values run from 0 to 3; these two lie just outside either end.
    EXPECT_EQ(loginItemStatus(-1), LoginItemStatus::unavailable);
    EXPECT_EQ(loginItemStatus(4), LoginItemStatus::unavailable);
}

TEST_F(LoginItemFixture, KeepsTheFailureUntilTheStatusChanges)
{
    // Stays set through the first failed disable below, so both directions fail with the same
    // reason but a different message.
    service->failure = QStringLiteral("disk full");
    LoginItemController controller(service, defaults);
    controller.setEnabled(true);
    EXPECT_EQ(controller.errorMessage(), localizedText("未能开启自动启动：%@", {QStringLiteral("disk full")}));
    // The status is still 0, so a refresh alone must not wipe the message before the user has seen
    // it.
    controller.refresh();
    EXPECT_TRUE(controller.errorMessage());
    // Changed behind the controller's back, as if the item had been enabled elsewhere; the old
    // failure no longer applies.
    service->systemStatus = 1;
    controller.refresh();
    EXPECT_EQ(controller.errorMessage(), std::nullopt);
    controller.setEnabled(false);
    EXPECT_EQ(controller.errorMessage(), localizedText("未能关闭自动启动：%@", {QStringLiteral("disk full")}));
    // With the failure gone, the same request succeeds and clears its own message.
    service->failure.reset();
    controller.setEnabled(false);
    EXPECT_EQ(controller.errorMessage(), std::nullopt);
    EXPECT_EQ(controller.status(), LoginItemStatus::notRegistered);
}

TEST_F(LoginItemFixture, AppliesTheDefaultOnceForAnInstalledApplication)
{
    LoginItemController controller(service, defaults);
    // Not installed (a build tree, a copy elsewhere): no default and no marker.
    QDir().mkpath(directory.filePath("build/bin"));
    QDir().mkpath(directory.filePath("other/share/vantorel"));
    QDir().mkpath(directory.filePath("other/bin2"));
    // In order: a path in a build tree, a program beside a data folder but not in bin, a path
    // under usr before that tree is created, and an empty path.
    for (const QString& location : {directory.filePath("build/Vantorel/vantorel"),
             directory.filePath("other/bin2/vantorel"), directory.filePath("usr/bin/Vantorel"), QString()}) {
        controller.applyDefaultIfNeeded(location);
        EXPECT_FALSE(defaults.contains(kMarker)) << location.toStdString();
    }
    EXPECT_EQ(service->registrations, 0);

    const QString installed = installedLocation();
    controller.applyDefaultIfNeeded(installed);
    EXPECT_EQ(defaults.boolValue(kMarker), true);
    EXPECT_EQ(service->registrations, 1);
    EXPECT_EQ(controller.status(), LoginItemStatus::enabled);

    // Once applied, never again, even after the user switched it off.
    controller.setEnabled(false);
    controller.applyDefaultIfNeeded(installed);
    // Still 1: a second registration would have overridden the user's choice.
    EXPECT_EQ(service->registrations, 1);
    EXPECT_EQ(controller.status(), LoginItemStatus::notRegistered);
}

TEST_F(LoginItemFixture, ADefaultThatCouldNotBeWrittenIsTriedAgainAtTheNextLaunch)
{
    const QString installed = installedLocation();
    service->failure = QStringLiteral("read-only autostart folder");
    {
        // The inner scope is the first launch; its controller is gone before the second one
        // starts.
        LoginItemController controller(service, defaults);
        controller.applyDefaultIfNeeded(installed);
        EXPECT_EQ(service->registrations, 1);
        EXPECT_EQ(controller.status(), LoginItemStatus::notRegistered);
        // No marker after a failure, otherwise the next launch would take the default as done.
        EXPECT_FALSE(defaults.contains(kMarker));
    }
    service->failure.reset();
    LoginItemController controller(service, defaults);
    controller.applyDefaultIfNeeded(installed);
    // One failed attempt and one that succeeded.
    EXPECT_EQ(service->registrations, 2);
    EXPECT_EQ(controller.status(), LoginItemStatus::enabled);
    EXPECT_EQ(defaults.boolValue(kMarker), true);
}

TEST_F(LoginItemFixture, TheDefaultLeavesAnyOtherStatusAlone)
{
    const QString installed = installedLocation();
    // Any status but 0 means there is nothing to turn on by default, yet the marker is written so
    // the question is settled. 7 stands for a value outside the known range.
    for (int status : {1, 2, 3, 7}) {
        defaults.remove(kMarker);
        service->systemStatus = status;
        LoginItemController controller(service, defaults);
        controller.applyDefaultIfNeeded(installed);
        EXPECT_EQ(defaults.boolValue(kMarker), true);
        EXPECT_EQ(service->registrations, 0) << status;
        EXPECT_EQ(service->unregistrations, 0) << status;
    }
    // A choice the user made before the default was ever applied wins.
    defaults.remove(kMarker);
    service->systemStatus = 1;
    LoginItemController controller(service, defaults);
    // Leaves status 0 at an installed location, exactly where the default would register. The
    // marker written by this switch is what holds it back.
    controller.setEnabled(false);
    controller.applyDefaultIfNeeded(installed);
    EXPECT_EQ(controller.status(), LoginItemStatus::notRegistered);
}

TEST_F(LoginItemFixture, TheAutostartEntryStartsTheApplication)
{
    // Neither config nor autostart exists yet, so enabling has to create them.
    const QString entryPath = directory.filePath("config/autostart/vantorel.desktop");
    // Holds characters that need care in an Exec line: a space, a double quote, a dollar sign, a
    // backtick, a backslash and a percent sign.
    const QString program = QStringLiteral("/opt/My Apps/Van\"tor$el`x\\y%u/bin/vantorel");
    SystemLoginItemService system(AutostartEntry(entryPath), program);
    // The controller gets a copy of the service; both copies work on the same file, so the
    // original can be called directly further down.
    LoginItemController controller(std::make_shared<SystemLoginItemService>(system), defaults);
    EXPECT_EQ(controller.status(), LoginItemStatus::notRegistered);

    controller.setEnabled(true);
    EXPECT_EQ(controller.status(), LoginItemStatus::enabled);
    QFile entry(entryPath);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    entry.close();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_EQ(execProgram(text), program);

    // Switched off in the desktop's own settings.
    ASSERT_TRUE(entry.open(QIODevice::Append));
    // The file stays in place but is marked hidden, so its existence alone must not count as
    // enabled.
    entry.write("Hidden=true\n");
    entry.close();
    controller.refresh();
    EXPECT_EQ(controller.status(), LoginItemStatus::notRegistered);
    controller.setEnabled(true);
    EXPECT_EQ(controller.status(), LoginItemStatus::enabled);

    controller.setEnabled(false);
    EXPECT_FALSE(QFileInfo::exists(entryPath));
    // The file is already gone by now; removing it again is not an error.
    EXPECT_NO_THROW(system.unregisterMainApplication());

    // A line break in the program path is refused instead of being written into the line-based
    // entry.
    EXPECT_THROW(AutostartEntry::desktopEntryText("/opt/a\nb/vantorel", "Vantorel"), PlatformError);
    EXPECT_EQ(AutostartEntry().filePath(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/vantorel.desktop");
}

TEST_F(LoginItemFixture, AnEntryThatCannotBeWrittenIsReported)
{
    // A plain file takes the name of the folder the entry needs, so the folder below it cannot be
    // created.
    QFile blocker(directory.filePath("config"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString entryPath = directory.filePath("config/autostart/vantorel.desktop");
    LoginItemController controller(
        std::make_shared<SystemLoginItemService>(AutostartEntry(entryPath), "/usr/bin/vantorel"), defaults);
    controller.setEnabled(true);
    ASSERT_TRUE(controller.errorMessage());
    // The message has to name the path, so the user can tell which file is the problem.
    EXPECT_TRUE(controller.errorMessage()->contains(entryPath)) << controller.errorMessage()->toStdString();
    EXPECT_EQ(controller.status(), LoginItemStatus::notRegistered);
}
