/*
 * Checks that termination signals are turned into quitRequested signals carrying the signal
 * number, that one handler at a time may be installed, and that destroying it restores the default
 * actions.
 */
#include <csignal>

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/TerminationSignals.h"

namespace {

bool handlerIsDefault(int signalNumber)
{
    // With a null new action, sigaction() only reads the current one.
    struct sigaction current { };
    sigaction(signalNumber, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

TEST(TerminationSignalsTest, TermIntAndHupBecomeQuitRequestsOnTheMainThread)
{
    {
        TerminationSignals handler;
        // Must hold before anything is raised: the default action of these signals would end the
        // test program.
        ASSERT_TRUE(handler.isInstalled());
        QSignalSpy requests(&handler, &TerminationSignals::quitRequested);
        for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
            raise(signalNumber);
        ASSERT_TRUE(QTest::qWaitFor([&] { return requests.count() == 3; }, TestSupport::kPatientWaitMs));
        EXPECT_EQ(requests.at(0).at(0).toInt(), SIGTERM);
        EXPECT_EQ(requests.at(1).at(0).toInt(), SIGINT);
        EXPECT_EQ(requests.at(2).at(0).toInt(), SIGHUP);

        // Only one instance handles the signals at a time.
        TerminationSignals second;
        EXPECT_FALSE(second.isInstalled());
    }
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        EXPECT_TRUE(handlerIsDefault(signalNumber)) << signalNumber;

    // Once the first is gone, another can take over.
    TerminationSignals again;
    EXPECT_TRUE(again.isInstalled());
}

}  // namespace
