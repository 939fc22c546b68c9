/*
 * Checks the rules that fence in the embedded sign-in page: which address it is loaded from, what
 * the main frame and the inner frames may show, and which messages are taken from it. The policy
 * functions are called directly with fixed values, so no web view is needed, and the tests share
 * no changing state.
 */
#include <gtest/gtest.h>

#include "account/LoginChallengePolicy.h"

namespace {

const QUrl kPage(QStringLiteral("https://account.example/v1/membership/login/challenge?language=en"));
const QString kBotCheckHost = QStringLiteral("challenges.example");

}  // namespace

TEST(LoginChallengePolicyTest, BuildsThePageOnlyFromAUsableServiceAddress)
{
    AccountServiceSettings settings;
    // Without a service address there is no page, so the result is empty.
    EXPECT_FALSE(LoginChallengePolicy::pageURL(settings, u"en"_qs));
    settings.serviceBaseURL = QUrl(QStringLiteral("https://account.example"));
    EXPECT_EQ(LoginChallengePolicy::pageURL(settings, u"zh-CN"_qs)->toString(),
        "https://account.example/v1/membership/login/challenge?language=zh-CN");
    settings.serviceBaseURL = QUrl(QStringLiteral("http://account.example"));
    EXPECT_FALSE(LoginChallengePolicy::pageURL(settings, u"en"_qs));
    // Plain HTTP passes for a loopback address, which is what the local stub servers use.
    settings.serviceBaseURL = QUrl(QStringLiteral("http://127.0.0.1:8080"));
    EXPECT_TRUE(LoginChallengePolicy::pageURL(settings, u"en"_qs));
}

TEST(LoginChallengePolicyTest, LetsTheMainFrameShowOnlyThePage)
{
    EXPECT_TRUE(LoginChallengePolicy::isChallengePage(kPage, kPage));
    // The match covers the whole address: another language, a missing query, another scheme or a
    // user name each fail. Even about:blank is refused here, although inner frames may show it.
    for (const char* other : {"https://account.example/v1/membership/login/challenge?language=zh-CN",
             "https://account.example/v1/membership/login/challenge",
             "http://account.example/v1/membership/login/challenge?language=en",
             "https://user@account.example/v1/membership/login/challenge?language=en", "about:blank"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(LoginChallengePolicy::isChallengePage(QUrl(QString::fromUtf8(other)), kPage));
    }
}

TEST(LoginChallengePolicyTest, LetsFramesComeOnlyFromTheBotCheckService)
{
    struct Case {
        const char* url;
        bool allowed;
    };
    // Host names compare without regard to case and port 443 may be written out. The host must
    // match as a whole, so a longer name that merely starts with it fails, and the sign-in page
    // itself may not appear in a frame.
    const Case cases[] = {
        {"about:blank", true},
        {"about:srcdoc", true},
        {"https://challenges.example/turnstile/v0/frame", true},
        {"https://challenges.example:443/frame", true},
        {"https://CHALLENGES.example/frame", true},
        {"https://challenges.example:8443/frame", false},
        {"http://challenges.example/frame", false},
        {"https://user:pw@challenges.example/frame", false},
        {"https://evil.example/frame", false},
        {"https://challenges.example.evil.example/frame", false},
        {"https://account.example/v1/membership/login/challenge?language=en", false},
        {"data:text/html,x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(LoginChallengePolicy::isAllowedFrameURL(QUrl(QString::fromUtf8(c.url)), kBotCheckHost), c.allowed);
    }
}

TEST(LoginChallengePolicyTest, TakesOnlyMessagesOfOneKnownTextEntry)
{
    using Kind = LoginChallengePolicy::Message::Kind;
    EXPECT_EQ(LoginChallengePolicy::parseMessage({{u"status"_qs, u"ready"_qs}})->kind, Kind::ready);
    // "error" and "expired" both end up as the same failed kind.
    EXPECT_EQ(LoginChallengePolicy::parseMessage({{u"status"_qs, u"error"_qs}})->kind, Kind::failed);
    EXPECT_EQ(LoginChallengePolicy::parseMessage({{u"status"_qs, u"expired"_qs}})->kind, Kind::failed);
    // 2,048 characters is the longest token taken; the first ignored map below has one more.
    EXPECT_EQ(LoginChallengePolicy::parseMessage({{u"token"_qs, QString(2048, u'x')}})->token, QString(2048, u'x'));
    // Ignored maps give an empty result: an empty token, two entries at once, a status in another
    // case, a number in place of text, an unknown key or no entry.
    for (const QVariantMap& ignored : {QVariantMap {{u"token"_qs, QString(2049, u'x')}},
             QVariantMap {{u"token"_qs, u""_qs}}, QVariantMap {{u"token"_qs, u"t"_qs}, {u"status"_qs, u"ready"_qs}},
             QVariantMap {{u"status"_qs, u"Ready"_qs}}, QVariantMap {{u"token"_qs, 42}},
             QVariantMap {{u"other"_qs, u"x"_qs}}, QVariantMap {}}) {
        EXPECT_FALSE(LoginChallengePolicy::parseMessage(ignored));
    }
}
