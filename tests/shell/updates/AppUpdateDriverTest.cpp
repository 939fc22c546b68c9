/*
 * Exercises AppUpdateDriver from feed to installed file against a loopback HTTP server, with feeds
 * signed by a key made for each test. The driver runs as version 1.2.0, the fixture's feed offers
 * 1.3.0, and the "installed" AppImage is a small file in a temporary folder. Results arrive as
 * signals, so each spy has to exist before the call that triggers them. Tests change the outcome
 * by swapping the served feed or download, or by moving the fixture's clock.
 */
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "ChatStubServer.h"
#include "HttpStubServer.h"
#include "UpdateFeedSigner.h"
#include "platform/UserDefaults.h"
#include "shell/AppUpdateDriver.h"

namespace {

// Serves both as the download's body and as the source of the signed length and hash, so the two
// agree until a test serves something else.
const QByteArray kRelease = "the new release's bytes";

class AppUpdateDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_item = m_signer.signedItem(UpdateFeedSigner::release("1.3.0", m_server.url("/Vantorel.AppImage"), kRelease));
        m_server.setResponse("/Vantorel.AppImage", {200, {}, kRelease});
        serveFeed({m_item});
        m_appImage = m_folder.filePath("Vantorel-x86_64.AppImage");
        QFile file(m_appImage);
        file.open(QIODevice::WriteOnly);
        file.write("the running release");
        file.close();
        // Set here so that the replacement test can see whether the new file is executable as
        // well.
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }

    void serveFeed(const QList<UpdateFeedItem>& items)
    {
        m_server.setResponse("/appcast.xml", {200, {}, UpdateFeedSigner::feed(items)});
    }

    std::unique_ptr<AppUpdateDriver> makeDriver(AppUpdateConfiguration::Installation installation)
    {
        AppUpdateConfiguration configuration;
        configuration.publicKey = QString::fromLatin1(m_signer.publicKeyBase64());
        configuration.feedURL = m_server.url("/appcast.xml");
        configuration.installation = installation;
        configuration.appImagePath = m_appImage;
        configuration.allowsLoopbackHTTP = true;
        // The clock lambda reads m_now at each call, so a test can let a day pass by assigning to
        // it. The opener only records the address and reports success, which keeps a browser from
        // starting.
        auto driver = std::make_unique<AppUpdateDriver>(
            configuration, m_defaults, "1.2.0", [this] { return m_now; },
            [this](const QUrl& url) {
                m_opened.append(url);
                return true;
            });
        driver->start();
        return driver;
    }

    static void waitFor(QSignalSpy& spy)
    {
        // QSignalSpy::wait() waits for the next emission, so a signal that has already come must
        // be looked for first. On a timeout the spy stays empty and the caller's count check
        // fails.
        if (spy.isEmpty())
            spy.wait(5000);
    }

    QTemporaryDir m_folder;
    // Must stay below m_folder: members are initialised in declaration order and this one needs
    // the folder's path.
    UserDefaults m_defaults {m_folder.filePath("defaults.json")};
    UpdateFeedSigner m_signer;
    HttpStubServer m_server;
    UpdateFeedItem m_item;
    QString m_appImage;
    QDateTime m_now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    QList<QUrl> m_opened;
};

QByteArray contents(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

}  // namespace

TEST_F(AppUpdateDriverTest, AManualCheckReportsANewerReleaseOrThatNoneIsNewer)
{
    auto driver = makeDriver(AppUpdateConfiguration::Installation::openDownloadPage);
    QSignalSpy found(driver.get(), &AppUpdateDriving::updateFound);
    driver->checkForUpdates();
    // No event loop has run since the call, so the check is still under way and another one is not
    // offered until its result is in.
    EXPECT_FALSE(driver->canCheckForUpdates());
    waitFor(found);
    ASSERT_EQ(found.count(), 1);
    EXPECT_EQ(found.first().at(0).value<UpdateFeedItem>(), m_item);
    // The second argument tells a manual check (true) from an automatic one (false, as in the
    // daily check's test).
    EXPECT_TRUE(found.first().at(1).toBool());
    EXPECT_TRUE(driver->canCheckForUpdates());
    EXPECT_EQ(m_defaults.doubleValue(AppUpdateDriver::kLastCheckKey), double(m_now.toSecsSinceEpoch()));

    // The same version as the running one, so the feed is valid but holds nothing newer.
    serveFeed({m_signer.signedItem(UpdateFeedSigner::release("1.2.0", m_server.url("/x"), "x"))});
    QSignalSpy upToDate(driver.get(), &AppUpdateDriving::upToDate);
    driver->checkForUpdates();
    waitFor(upToDate);
    EXPECT_EQ(upToDate.count(), 1);
}

TEST_F(AppUpdateDriverTest, AFeedSignedWithAnotherKeyIsReportedAndNotUsed)
{
    UpdateFeedSigner stranger;
    // The item is newer and correctly signed, only by a key other than the configured one, so
    // nothing but the key can cause the failure.
    serveFeed({stranger.signedItem(UpdateFeedSigner::release("9.0.0", m_server.url("/x"), "x"))});
    auto driver = makeDriver(AppUpdateConfiguration::Installation::replaceAppImage);
    QSignalSpy failed(driver.get(), &AppUpdateDriving::checkFailed);
    QSignalSpy found(driver.get(), &AppUpdateDriving::updateFound);
    driver->checkForUpdates();
    waitFor(failed);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(found.count(), 0);
    EXPECT_EQ(contents(m_appImage), "the running release");
}

TEST_F(AppUpdateDriverTest, TheAutomaticCheckRunsAtMostOnceADayAndOnlyWhenOn)
{
    auto driver = makeDriver(AppUpdateConfiguration::Installation::openDownloadPage);
    QSignalSpy found(driver.get(), &AppUpdateDriving::updateFound);
    driver->checkIfDue();
    waitFor(found);
    // A new defaults file holds no earlier check, so the first one is due at once.
    EXPECT_EQ(m_server.requestCount("/appcast.xml"), 1);
    EXPECT_FALSE(found.first().at(1).toBool());

    // 23 hours after the first check it is not due yet. The short wait gives a request sent by
    // mistake the time to be counted.
    m_now = m_now.addSecs(23 * 60 * 60);
    driver->checkIfDue();
    QTest::qWait(50);
    EXPECT_EQ(m_server.requestCount("/appcast.xml"), 1);

    // Now 23 + 2 = 25 hours have passed, so only the switch holds the check back.
    m_now = m_now.addSecs(2 * 60 * 60);
    driver->setAutomaticallyChecksForUpdates(false);
    driver->checkIfDue();
    QTest::qWait(50);
    EXPECT_EQ(m_server.requestCount("/appcast.xml"), 1);
    driver->setAutomaticallyChecksForUpdates(true);
    driver->checkIfDue();
    // waitFor() would return at once here, because the spy still holds the first check's signal.
    found.wait(5000);
    EXPECT_EQ(m_server.requestCount("/appcast.xml"), 2);
    // The settings are stored.
    EXPECT_EQ(m_defaults.boolValue(AppUpdateDriver::kAutomaticChecksKey), true);
}

TEST_F(AppUpdateDriverTest, AnAppImageIsReplacedOnlyByADownloadThatMatchesTheSignedHash)
{
    auto driver = makeDriver(AppUpdateConfiguration::Installation::replaceAppImage);
    QSignalSpy finished(driver.get(), &AppUpdateDriving::installFinished);

    // A download that differs from what the feed signed leaves the running file alone.
    m_server.setResponse("/Vantorel.AppImage", {200, {}, QByteArray(kRelease).replace("new", "bad")});
    // The body served now has "bad" in place of "new", which keeps its length, so a comparison of
    // lengths alone would let it through and the hash has to catch it.
    driver->installUpdate(m_item);
    waitFor(finished);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.first().at(0).toBool());
    EXPECT_EQ(contents(m_appImage), "the running release");
    // No half-written file is left beside it.
    QStringList files = QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden);
    // The settings share this folder and may have been written by now. Hidden files are listed
    // too, so a temporary file with a leading dot would show up.
    files.removeAll("defaults.json");
    EXPECT_EQ(files, QStringList {"Vantorel-x86_64.AppImage"});

    m_server.setResponse("/Vantorel.AppImage", {200, {}, kRelease});
    // Empties the spy so that waitFor() waits for the second install and first() is its result.
    finished.clear();
    driver->installUpdate(m_item);
    waitFor(finished);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished.first().at(0).toBool());
    EXPECT_EQ(contents(m_appImage), kRelease);
    EXPECT_TRUE(QFileInfo(m_appImage).permissions().testFlag(QFileDevice::ExeOwner));
}

TEST_F(AppUpdateDriverTest, AStoppedDownloadLeavesNoPartAndTheRunningReleaseAlone)
{
    // A download that sends one byte every five seconds.
    ChatStubServer trickle;
    ASSERT_TRUE(trickle.listen());
    ChatStubServer::Response slow;
    slow.chunks = {{kRelease.left(1), 0}};
    // The body is declared as 23 bytes. After the first, the other 22 would take about 110
    // seconds, well beyond the 20-second waits below, so the download cannot finish by itself.
    slow.declaredLength = kRelease.size();
    slow.keepOpen = true;
    slow.repeatChunk = ChatStubServer::Chunk {"x", 5000};
    trickle.setDefaultResponse(slow);
    const UpdateFeedItem item = m_signer.signedItem(
        UpdateFeedSigner::release("1.3.0", trickle.url("/Vantorel.AppImage"), kRelease));
    const auto folderFiles = [this] {
        QStringList files = QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden);
        files.removeAll("defaults.json");
        return files;
    };

    struct Case {
        const char* name;
        bool destroysDriver;
    };
    for (const Case c : {Case {"cancelled", false}, Case {"driver destroyed (the program ends)", true}}) {
        SCOPED_TRACE(c.name);
        auto driver = makeDriver(AppUpdateConfiguration::Installation::replaceAppImage);
        QSignalSpy finished(driver.get(), &AppUpdateDriving::installFinished);
        // Both cases use the same server and its totals keep growing: the first case starts from 0
        // requests, the second from 1.
        const int requests = trickle.requests().size();
        driver->installUpdate(item);
        ASSERT_TRUE(driver->isInstalling());
        // Under way: the download has begun.
        ASSERT_TRUE(QTest::qWaitFor([&] { return trickle.requests().size() == requests + 1; }, 20000));

        if (c.destroysDriver) {
            // No signal can come from the driver after this, so this case is judged by the folder
            // and the connection alone.
            driver.reset();
        } else {
            // The folder is checked with no event loop turn in between, so the partial file must
            // be removed within this call.
            driver->cancelInstall();
            // The partial file is gone at once; the end is reported as a failure.
            EXPECT_EQ(folderFiles(), QStringList {"Vantorel-x86_64.AppImage"});
            waitFor(finished);
            ASSERT_EQ(finished.count(), 1);
            EXPECT_FALSE(finished.first().at(0).toBool());
            EXPECT_FALSE(driver->isInstalling());
        }
        EXPECT_EQ(folderFiles(), QStringList {"Vantorel-x86_64.AppImage"});
        EXPECT_EQ(contents(m_appImage), "the running release");
        // The transfer itself was ended, not left to trickle on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return trickle.abandonedConnections() == requests + 1; }, 20000));
    }
}

TEST_F(AppUpdateDriverTest, AnyOtherBuildOpensTheDownloadPage)
{
    auto driver = makeDriver(AppUpdateConfiguration::Installation::openDownloadPage);
    driver->installUpdate(m_item);
    // The page is opened within the call, so there is nothing to wait for.
    EXPECT_EQ(m_opened, QList<QUrl> {m_item.downloadPage});
    EXPECT_EQ(contents(m_appImage), "the running release");
}
