// The line channel between the program and its verification helper: only messages with this
// launch's secret get through, in the program and in the helper program itself.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "account-web/LoginChallengeChannel.h"

namespace {

QJsonObject typed(const char* type)
{
    return QJsonObject {{QStringLiteral("type"), QString::fromLatin1(type)}};
}

}  // namespace

TEST(LoginChallengeChannelTest, TakesOnlyWholeLinesWithTheSecret)
{
    const QByteArray secret = LoginChallengeChannel::makeSecret();
    EXPECT_EQ(secret.size(), 64);
    EXPECT_NE(secret, LoginChallengeChannel::makeSecret());
    LoginChallengeChannel sender(secret);
    LoginChallengeChannel receiver(secret);
    LoginChallengeChannel stranger("another-secret");

    const QByteArray good = sender.encode(typed("retry"));
    ASSERT_TRUE(good.endsWith('\n'));
    // Split anywhere, a line waits for its end.
    EXPECT_TRUE(receiver.receive(good.left(10)).isEmpty());
    const QList<QJsonObject> first = receiver.receive(good.mid(10));
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0], typed("retry"));

    const QByteArray refused[] = {
        R"({"type":"close"})"
        "\n",
        R"({"type":"close","secret":""})"
        "\n",
        stranger.encode(typed("close")),
        R"({"type":"close","secret":")" + secret.left(63) + "\"}\n",
        "not json\n",
        R"(["close"])"
        "\n",
    };
    for (const QByteArray& line : refused)
        EXPECT_TRUE(receiver.receive(line).isEmpty()) << line.constData();
    EXPECT_EQ(receiver.refusedCount(), 6);

    // A line far too long is dropped whole; the next one counts again.
    const QByteArray huge(LoginChallengeChannel::kMaxLineBytes + 10, 'x');
    EXPECT_TRUE(receiver.receive(huge).isEmpty());
    const QList<QJsonObject> after = receiver.receive("tail\n" + sender.encode(typed("stop")));
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0], typed("stop"));
    EXPECT_EQ(receiver.refusedCount(), 7);
}

TEST(LoginChallengeChannelTest, TheHelperRefusesMessagesWithoutTheLaunchSecret)
{
    const QByteArray secret = LoginChallengeChannel::makeSecret();
    LoginChallengeChannel channel(secret);
    QJsonObject open = typed("open");
    open.insert(QStringLiteral("title"), QStringLiteral("Security verification"));
    open.insert(QStringLiteral("pageURL"), QStringLiteral("https://127.0.0.1/v1/membership/login/challenge"));
    open.insert(QStringLiteral("withPage"), false);

    // Runs the helper with `lines` after the secret and returns its events and its refusals.
    const auto runHelper = [&](const QList<QByteArray>& lines, QList<QJsonObject>* events) {
        QProcess helper;
        helper.start(QStringLiteral(VANTOREL_VERIFICATION_HELPER), {});
        EXPECT_TRUE(helper.waitForStarted(10000));
        helper.write(secret + '\n');
        for (const QByteArray& line : lines)
            helper.write(line);
        // Ending its input ends the helper, once it has handled every line before.
        helper.closeWriteChannel();
        EXPECT_TRUE(helper.waitForFinished(60000));
        *events = channel.receive(helper.readAllStandardOutput());
        int refused = 0;
        const QString errors = QString::fromUtf8(helper.readAllStandardError());
        static const QRegularExpression count(QStringLiteral("refused (\\d+) message"));
        for (auto match = count.globalMatch(errors); match.hasNext();)
            refused += match.next().captured(1).toInt();
        return refused;
    };

    QJsonObject unsigned_ = open;
    QJsonObject wrong = open;
    wrong.insert(QStringLiteral("secret"), QString::fromLatin1(LoginChallengeChannel::makeSecret()));
    QList<QJsonObject> events;
    EXPECT_EQ(runHelper({QJsonDocument(unsigned_).toJson(QJsonDocument::Compact) + '\n',
                            QJsonDocument(wrong).toJson(QJsonDocument::Compact) + '\n'},
                  &events),
        2);
    EXPECT_TRUE(events.isEmpty());

    // The same command with the secret opens the window.
    EXPECT_EQ(runHelper({channel.encode(open)}, &events), 0);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0], typed("shown"));
}
