/*
 * Drives AppUpdateController through a factory that hands it a fake driver, so no real updater
 * runs. The controller calls the factory from start(), and the tests then compare what reached the
 * fake (its counters and flags) with what the controller tells its observers through
 * updaterChanged. Three situations are covered: a driver that starts, a driver that refuses, and
 * no configuration.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "shell/AppUpdateController.h"

namespace {

class FakeDriver : public AppUpdateDriving {
public:
    bool startAnswer = true;
    bool checks = true;
    bool downloads = false;
    int checkCount = 0;
    // Borrowed from the test, so that starts add up over every driver the factory makes; null
    // where a test does not count them.
    int* starts = nullptr;

    bool start() override
    {
        if (starts)
            ++*starts;
        return startAnswer;
    }
    bool canCheckForUpdates() const override { return true; }
    bool automaticallyChecksForUpdates() const override { return checks; }
    void setAutomaticallyChecksForUpdates(bool enabled) override { checks = enabled; }
    bool automaticallyDownloadsUpdates() const override { return downloads; }
    void setAutomaticallyDownloadsUpdates(bool enabled) override { downloads = enabled; }
    void checkForUpdates() override { ++checkCount; }
    void installUpdate(const UpdateFeedItem&) override { }
};

AppUpdateConfiguration configuration()
{
    AppUpdateConfiguration c;
    c.publicKey = "key";
    c.feedURL = QUrl("https://vantorel.example/updates/appcast.xml");
    return c;
}

}  // namespace

TEST(AppUpdateControllerTest, StartsOnceAndPostsOneChange)
{
    int starts = 0;
    // The factory gives the driver away, so this pointer is good only while the controller keeps
    // the driver.
    FakeDriver* made = nullptr;
    AppUpdateController controller(configuration(), [&](const AppUpdateConfiguration&) {
        auto driver = std::make_unique<FakeDriver>();
        driver->starts = &starts;
        made = driver.get();
        return driver;
    });
    QSignalSpy changed(&controller, &AppUpdating::updaterChanged);
    // Without a driver both getters answer false, although the fake would answer true to each, and
    // the setter is dropped without a signal.
    EXPECT_FALSE(controller.canCheckForUpdates());
    EXPECT_FALSE(controller.automaticallyChecksForUpdates());
    controller.setAutomaticallyChecksForUpdates(true);
    EXPECT_EQ(changed.count(), 0);

    controller.start();
    // The second call must do nothing: one start and one signal in total.
    controller.start();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(controller.hasDriver());
    EXPECT_TRUE(controller.canCheckForUpdates());
    controller.checkForUpdates();
    EXPECT_EQ(made->checkCount, 1);

    // Switching automatic checks off leaves automatic downloads alone and posts a change.
    made->downloads = true;
    controller.setAutomaticallyChecksForUpdates(false);
    EXPECT_FALSE(made->checks);
    EXPECT_TRUE(made->downloads);
    EXPECT_EQ(changed.count(), 2);
    // A change the service reports itself reaches the observers too.
    made->onChange();
    EXPECT_EQ(changed.count(), 3);
}

TEST(AppUpdateControllerTest, ARefusedStartIsFinalAndWithoutConfigurationNothingStarts)
{
    AppUpdateController refused(configuration(), [](const AppUpdateConfiguration&) {
        auto driver = std::make_unique<FakeDriver>();
        driver->startAnswer = false;
        return driver;
    });
    QSignalSpy changed(&refused, &AppUpdating::updaterChanged);
    refused.start();
    EXPECT_TRUE(refused.failedToStart());
    EXPECT_FALSE(refused.hasDriver());
    EXPECT_FALSE(refused.canCheckForUpdates());
    // The refusal itself is posted as one change, so observers learn of it even though no driver
    // remains.
    EXPECT_EQ(changed.count(), 1);

    bool made = false;
    AppUpdateController none(std::nullopt, [&](const AppUpdateConfiguration&) {
        made = true;
        return std::make_unique<FakeDriver>();
    });
    QSignalSpy noneChanged(&none, &AppUpdating::updaterChanged);
    none.start();
    EXPECT_FALSE(made);
    // Having no configuration is not a failure: the factory is not called and nobody is notified.
    EXPECT_FALSE(none.failedToStart());
    EXPECT_EQ(noneChanged.count(), 0);
}
