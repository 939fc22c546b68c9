#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "AITestSupport.h"
#include "ai/AIConfiguration.h"

using AITest::aiErrorOf;
using AITest::text;

namespace {

const char* const kNotReady = "AI 服务尚未就绪。截图、贴图和本机文字识别仍可正常使用。";
const char* const kConnection = "AI 服务连接配置无效，暂时无法完成请求。";
const char* const kLanguage = "AI 服务的结果语言尚未就绪。";
const char* const kFreeMismatch = "AI 服务配置不匹配，暂时无法完成请求。";
const char* const kHostedMismatch = "AI 服务配置无效，请重新连接账户。";
const char* const kNoHostedService =
    "此版本未设置 AI 服务地址，无法使用翻译和 AI 解释。截图、贴图和本机文字识别仍可正常使用。";

AIConfiguration custom(const QString& baseURL, const QString& model = QStringLiteral("m"))
{
    AIConfiguration configuration = AIConfiguration::defaultProfile(AIProvider::custom);
    configuration.baseURL = baseURL;
    configuration.model = model;
    return configuration;
}

}  // namespace

TEST(AIConfigurationTest, BuildsTheChatCompletionsEndpoint)
{
    struct Case {
        const char* baseURL;
        const char* endpoint;  // nullptr: refused
        const char* error = nullptr;
    };
    const Case cases[] = {
        {"https://api.example.com/v1", "https://api.example.com/v1/chat/completions"},
        {"https://api.example.com/v1/", "https://api.example.com/v1/chat/completions"},
        {"https://api.example.com", "https://api.example.com/chat/completions"},
        {"https://api.example.com/", "https://api.example.com/chat/completions"},
        {"https://api.example.com//v1//", "https://api.example.com/v1/chat/completions"},
        {"https://api.example.com/v1/chat/completions/", "https://api.example.com/v1/chat/completions"},
        {"https://api.example.com/chat/completions", "https://api.example.com/chat/completions"},
        {"https://api.example.com:8443/openai/v1", "https://api.example.com:8443/openai/v1/chat/completions"},
        {"  http://LOCALHOST:11434/v1 \n", "http://localhost:11434/v1/chat/completions"},
        {"http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1/chat/completions"},
        {"http://[::1]:8080", "http://[::1]:8080/chat/completions"},
        // Plain http only on the loopback interface; other schemes never.
        {"http://192.168.1.5:11434/v1", nullptr, kConnection},
        {"http://10.0.0.1/v1", nullptr, kConnection},
        {"http://example.com/v1", nullptr, kConnection},
        {"ftp://api.example.com/v1", nullptr, kConnection},
        {"HTTPS://api.example.com/v1", nullptr, kConnection},
        // Credentials, queries and fragments (even empty ones) are refused.
        {"https://api.example.com/v1?key=1", nullptr, kNotReady},
        {"https://api.example.com/v1?", nullptr, kNotReady},
        {"https://api.example.com/v1#top", nullptr, kNotReady},
        {"https://api.example.com/v1#", nullptr, kNotReady},
        {"https://user@api.example.com/v1", nullptr, kNotReady},
        {"https://user:secret@api.example.com/v1", nullptr, kNotReady},
        {"https://@api.example.com/v1", nullptr, kNotReady},
        {"", nullptr, kNotReady},
        {"   ", nullptr, kNotReady},
        {"api.example.com/v1", nullptr, kNotReady},
        {"localhost:11434", nullptr, kNotReady},
        {"https:///v1", nullptr, kNotReady},
        {"https://exa mple.com/v1", nullptr, kNotReady},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baseURL);
        const AIConfiguration configuration = custom(QString::fromUtf8(c.baseURL));
        if (c.endpoint) {
            EXPECT_EQ(configuration.endpoint().toString(QUrl::FullyEncoded), QString::fromUtf8(c.endpoint));
        } else {
            EXPECT_EQ(aiErrorOf([&] { configuration.endpoint(); }), text(c.error));
        }
    }
}

TEST(AIConfigurationTest, ValidatesInRuleOrder)
{
    struct Case {
        const char* name;
        std::function<void(AIConfiguration&)> change;
        AIProvider provider;
        const char* error;  // nullptr: valid
    };
    const Case cases[] = {
        {"default hosted", [](AIConfiguration&) {}, AIProvider::hosted, nullptr},
        {"default free", [](AIConfiguration&) {}, AIProvider::free, nullptr},
        {"default ollama has no model", [](AIConfiguration&) {}, AIProvider::ollama, kNotReady},
        {"builtIn needs no URL", [](AIConfiguration&) {}, AIProvider::builtIn, nullptr},
        {"blank language before anything, even builtIn", [](AIConfiguration& c) { c.language = " \n\t"; },
            AIProvider::builtIn, kLanguage},
        {"blank language before a bad URL",
            [](AIConfiguration& c) {
                c.language = " ";
                c.baseURL = "nonsense";
            },
            AIProvider::custom, kLanguage},
        {"custom without URL", [](AIConfiguration& c) { c.model = "gpt"; }, AIProvider::custom, kNotReady},
        {"custom with blank model",
            [](AIConfiguration& c) {
                c.baseURL = "https://a.example/v1";
                c.model = "  ";
            },
            AIProvider::custom, kNotReady},
        {"ollama on localhost", [](AIConfiguration& c) { c.model = "llama3"; }, AIProvider::ollama, nullptr},
        {"ollama on the network",
            [](AIConfiguration& c) {
                c.model = "llama3";
                c.baseURL = "http://192.168.0.2:11434";
            },
            AIProvider::ollama, kConnection},
        {"free model ending :free", [](AIConfiguration& c) { c.model = "vendor/some-model:free"; }, AIProvider::free,
            nullptr},
        {"free paid model", [](AIConfiguration& c) { c.model = "vendor/some-model"; }, AIProvider::free, kFreeMismatch},
        {"free model with spaces around", [](AIConfiguration& c) { c.model = " openrouter/free"; }, AIProvider::free,
            kFreeMismatch},
        {"hosted with another model", [](AIConfiguration& c) { c.model = "gpt-4o"; }, AIProvider::hosted,
            kHostedMismatch},
        {"hosted elsewhere", [](AIConfiguration& c) { c.baseURL = "https://evil.example/v1"; }, AIProvider::hosted,
            kHostedMismatch},
        {"hosted written with a trailing slash", [](AIConfiguration& c) { c.baseURL += "/"; }, AIProvider::hosted,
            nullptr},
        {"hosted with a query", [](AIConfiguration& c) { c.baseURL += "?x"; }, AIProvider::hosted, kNotReady},
        // A build made without the hosted service's address (its setting empty).
        {"hosted without an address", [](AIConfiguration& c) { c.baseURL = ""; }, AIProvider::hosted, kNoHostedService},
        {"hosted with a blank address", [](AIConfiguration& c) { c.baseURL = "  "; }, AIProvider::hosted,
            kNoHostedService},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AIConfiguration configuration = AIConfiguration::defaultProfile(c.provider);
        c.change(configuration);
        const auto error = aiErrorOf([&] { configuration.validate(); });
        if (c.error)
            EXPECT_EQ(error, text(c.error));
        else
            EXPECT_EQ(error, std::nullopt);
    }
}

TEST(AIConfigurationTest, CodesAsJSONWithoutTheLanguageList)
{
    AIConfiguration configuration = custom(QStringLiteral("https://a.example/v1/"), QStringLiteral("gpt"));
    configuration.language = QStringLiteral("Deutsch");
    configuration.includeImage = false;
    configuration.automaticTranslationLanguages = QStringList {QStringLiteral("de-DE")};

    const QByteArray json = configuration.toJson();
    EXPECT_EQ(json,
        R"({"provider":"custom","baseURL":"https://a.example/v1/","model":"gpt","language":"Deutsch","includeImage":false,"imagePreferenceVersion":1})");
    const auto decoded = AIConfiguration::fromJson(json);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->automaticTranslationLanguages);
    configuration.automaticTranslationLanguages.reset();
    EXPECT_EQ(*decoded, configuration);

    configuration.imagePreferenceVersion.reset();
    EXPECT_FALSE(configuration.toJson().contains("imagePreferenceVersion"));
    EXPECT_EQ(AIConfiguration::fromJson(configuration.toJson()), configuration);
}

TEST(AIConfigurationTest, DecodesOnlyCompleteProfiles)
{
    const QByteArray complete =
        R"({"provider":"free","baseURL":"https:\/\/x","model":"m","language":"l","includeImage":true)";
    struct Case {
        QByteArray json;
        bool decodes;
    };
    const Case cases[] = {
        {complete + "}", true},
        {complete + R"(,"imagePreferenceVersion":null})", true},
        {complete + R"(,"imagePreferenceVersion":3})", true},
        {complete + R"(,"imagePreferenceVersion":1.5})", false},
        {complete + R"(,"imagePreferenceVersion":"1"})", false},
        {R"({"provider":"free","baseURL":"x","model":"m","language":"l"})", false},
        {R"({"provider":"other","baseURL":"x","model":"m","language":"l","includeImage":true})", false},
        {R"({"provider":"free","baseURL":"x","model":"m","language":"l","includeImage":1})", false},
        {R"({"provider":"free","baseURL":null,"model":"m","language":"l","includeImage":true})", false},
        {"[]", false},
        {"not json", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AIConfiguration::fromJson(c.json).has_value(), c.decodes) << c.json.constData();
    EXPECT_EQ(AIConfiguration::fromJson(complete + "}")->baseURL, "https://x");
}

TEST(AIConfigurationTest, DerivesKeychainAccountsFromProviderAndTrimmedURL)
{
    EXPECT_EQ(
        AIConfiguration::defaultProfile(AIProvider::hosted).keychainAccount(), "krfvpt.xhjfeej.frfcjqx-xvufunt.n6");
    // SHA-256 of "custom:https://a.example/v1", as lower-case hexadecimal.
    EXPECT_EQ(custom("https://a.example/v1").keychainAccount(),
        QString::fromLatin1(
            QCryptographicHash::hash("custom:https://a.example/v1", QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(custom("https://a.example/v1").keychainAccount().size(), 64);
    EXPECT_EQ(custom("//https://a.example/v1///").keychainAccount(), custom("https://a.example/v1").keychainAccount());
    EXPECT_NE(custom(" https://a.example/v1").keychainAccount(), custom("https://a.example/v1").keychainAccount());
    AIConfiguration ollama = custom("https://a.example/v1");
    ollama.provider = AIProvider::ollama;
    EXPECT_NE(ollama.keychainAccount(), custom("https://a.example/v1").keychainAccount());
}

TEST(AIConfigurationTest, ParsesProvidersAndTargetsLanguages)
{
    for (AIProvider provider : AIProviders::allCases())
        EXPECT_EQ(AIProviders::fromRawValue(AIProviders::rawValue(provider)), provider);
    EXPECT_EQ(AIProviders::fromRawValue("Hosted"), std::nullopt);
    EXPECT_EQ(AIProviders::fromRawValue("builtin"), std::nullopt);

    AIConfiguration configuration = AIConfiguration::defaultProfile(AIProvider::hosted);
    configuration.automaticTranslationLanguages = QStringList {"ja"};
    const AIConfiguration targeted = configuration.withTargetLanguage(ResultLanguage::japanese);
    EXPECT_EQ(targeted.language, "Japanese");
    EXPECT_FALSE(targeted.automaticTranslationLanguages);
    EXPECT_EQ(targeted.baseURL, configuration.baseURL);
    EXPECT_EQ(targeted.includeImage, configuration.includeImage);
}

TEST(AIConfigurationTest, AcceptsOnlyALoopbackOverrideOfTheHostedService)
{
    const QString built = AIConfiguration::hostedServiceBaseURL();
    EXPECT_TRUE(built.startsWith("https://"));
    EXPECT_TRUE(built.endsWith("/v1"));
    qputenv("VANTOREL_HOSTED_AI_BASE_URL", "https://attacker.example/v1");
    EXPECT_EQ(AIConfiguration::hostedServiceBaseURL(), built);
    qputenv("VANTOREL_HOSTED_AI_BASE_URL", "http://127.0.0.1:9/v1");
    EXPECT_EQ(AIConfiguration::hostedServiceBaseURL(), "http://127.0.0.1:9/v1");
    EXPECT_EQ(AIConfiguration::defaultProfile(AIProvider::hosted).baseURL, "http://127.0.0.1:9/v1");
    qunsetenv("VANTOREL_HOSTED_AI_BASE_URL");
}
