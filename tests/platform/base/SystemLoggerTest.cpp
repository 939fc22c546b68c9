/*
 * Checks the lifecycle logger: how it fills placeholders, which category its messages carry, and
 * how it tells whether standard error leads to the journal. Formatting and stream matching are
 * tested as plain functions of their arguments; the logger itself is observed by swapping in a Qt
 * message handler that collects what it receives.
 */
#include <QStringList>

#include <gtest/gtest.h>

#include "platform/SystemLogger.h"

namespace {

// Global because a Qt message handler is a plain function and cannot carry state of its own; a
// test clears it before capturing.
QStringList s_messages;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtInfoMsg)
        s_messages.append(QString::fromUtf8(context.category) + " | " + message);
}

TEST(SystemLoggerTest, FormatsTheUnifiedLogPlaceholders)
{
    struct Case {
        const char* format;
        QList<SystemLogger::Argument> arguments;
        const char* expected;
    };
    // Both %d and %ld take a 64-bit integer, and 100%% prints as 100%. A placeholder without an
    // argument becomes empty, which leaves two spaces after "missing", and a lone % at the end
    // stays.
    const Case cases[] = {
        {"Launch received; replacement=%{bool}d", {true}, "Launch received; replacement=true"},
        {"Launch received; replacement=%{bool}d", {false}, "Launch received; replacement=false"},
        {"Welcome visible after %ld ms; permissionReady=%{bool}d", {qint64(1234), false},
            "Welcome visible after 1234 ms; permissionReady=false"},
        {"Terminate immediately: no pending conversation state", {},
            "Terminate immediately: no pending conversation state"},
        {"%@ at 100%% of %d", {QStringLiteral("text"), qint64(-3)}, "text at 100% of -3"},
        {"missing %d and %@", {}, "missing  and "},
        {"ends with %", {}, "ends with %"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemLogger::formatMessage(QString::fromUtf8(c.format), c.arguments), c.expected) << c.format;
}

TEST(SystemLoggerTest, TheLifecycleLogWritesInfoMessagesInItsCategory)
{
    const SystemLogger& logger = lifecycleLogger();
    EXPECT_EQ(&logger, &lifecycleLogger());
    EXPECT_EQ(logger.subsystem(), "com.vantorel.app");
    EXPECT_EQ(logger.category(), "lifecycle");
    EXPECT_STREQ(logger.loggingCategory().categoryName(), "com.vantorel.app.lifecycle");
    EXPECT_TRUE(logger.loggingCategory().isInfoEnabled());
    EXPECT_FALSE(logger.loggingCategory().isDebugEnabled());

    s_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    logger.info("Launch received; replacement=%{bool}d", {true});
    qInstallMessageHandler(previous);
    // Test programs write to a pipe or terminal, never to the journal.
    EXPECT_EQ(s_messages, QStringList {"com.vantorel.app.lifecycle | Launch received; replacement=true"});
}

TEST(SystemLoggerTest, RecognisesTheJournalStreamOfStandardError)
{
    EXPECT_TRUE(SystemLogger::isJournalStream("8:12345", 8, 12345));
    EXPECT_FALSE(SystemLogger::isJournalStream("8:12345", 8, 12346));
    EXPECT_FALSE(SystemLogger::isJournalStream("9:12345", 8, 12345));
    // Qt's number parsing gives 0 on failure, so the empty text here and 8:x below are compared
    // against zeros: they must be refused as malformed, not matched.
    EXPECT_FALSE(SystemLogger::isJournalStream("", 0, 0));
    EXPECT_FALSE(SystemLogger::isJournalStream("8:12345:1", 8, 12345));
    EXPECT_FALSE(SystemLogger::isJournalStream("8:x", 8, 0));
}

}  // namespace
