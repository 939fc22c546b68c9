/*
 * Decides which service addresses, models and key accounts an AI request may use, and turns
 * provider profiles into JSON and back. A profile starts from the provider's defaults or from
 * decoded JSON; decoding checks types alone, so validate() has to pass before the profile is
 * relied on. validate() builds on endpoint(), which derives the request URL from the base URL or
 * throws an AIError with a localized text. For the hosted provider it also compares the result
 * with a freshly built default profile, so the environment override and the build setting feed
 * into that check.
 */
#include "ai/AIConfiguration.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "ai/AIError.h"
#include "platform/BuildInfo.h"

#ifndef VANTOREL_FREE_ROUTING_BASE_URL
// A build can define this itself. The value must be a string literal, because QStringLiteral wraps
// it at compile time.
#define VANTOREL_FREE_ROUTING_BASE_URL "https://openrouter.ai/api/v1"
#endif

const QString AIConfiguration::kHostedKeychainAccount = QStringLiteral("krfvpt.xhjfeej.frfcjqx-xvufunt.n6");
const QString AIConfiguration::kOllamaDefaultBaseURL = QStringLiteral("http://127.0.0.1:11434/v1");
const QString AIConfiguration::kHostedModel = QStringLiteral("default");
const QString AIConfiguration::kFreeRoutingModel = QStringLiteral("openrouter/free");

namespace {

const QString kDefaultProfileLanguage = QStringLiteral("简体中文");
const QString kHostedBaseURLOverrideVariable = QStringLiteral("VANTOREL_HOSTED_AI_BASE_URL");
// The override that runs the program as a build without the hosted service.
const QString kNoHostedServiceOverride = QStringLiteral("none");
const QStringList kLoopbackHosts = {
    QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("[::1]"), QStringLiteral("::1")};

const QString kNotReadyText = QStringLiteral("AI 服务尚未就绪。截图、贴图和本机文字识别仍可正常使用。");
const QString kConnectionText = QStringLiteral("AI 服务连接配置无效，暂时无法完成请求。");
const QString kAddressText = QStringLiteral("AI 服务地址无效，暂时无法完成请求。");
const QString kNoHostedServiceText = QStringLiteral(
    "此版本未设置 AI 服务地址，无法使用翻译和 AI 解释。截图、贴图和本机文字识别仍可正常使用。");
const QString kLanguageText = QStringLiteral("AI 服务的结果语言尚未就绪。");
const QString kHostedMismatchText = QStringLiteral("AI 服务配置无效，请重新连接账户。");
const QString kFreeMismatchText = QStringLiteral("AI 服务配置不匹配，暂时无法完成请求。");
const QString kChatCompletionsSuffix = QStringLiteral("/chat/completions");

// Removes slashes at both ends and keeps inner ones: "/api/v1/" gives "api/v1". Text made of
// slashes alone gives an empty string, since the second loop stops at start.
QString stripSlashes(QString text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start) == u'/')
        ++start;
    while (end > start && text.at(end - 1) == u'/')
        --end;
    return text.mid(start, end - start);
}

// The scheme exactly as written (URL parsers may normalise its case).
QString writtenScheme(const QString& url)
{
    const qsizetype colon = url.indexOf(u':');
    return colon < 0 ? QString() : url.left(colon);
}

bool isLoopbackHost(const QString& host)
{
    return kLoopbackHosts.contains(host.toLower());
}

// One JSON value as text, as the writer would put it inside an object.
QByteArray jsonText(const QJsonValue& value)
{
    // QJsonDocument takes an array or an object at the top level, not a bare value. The value is
    // therefore written as a one-element array and the two brackets are cut off: ["a"] becomes
    // "a", with quotes and escapes intact.
    QByteArray array = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

}  // namespace

// The build's setting (BuildInfo); empty when the build has none, and then every hosted request
// fails with a text that says so.
QString AIConfiguration::hostedServiceBaseURL()
{
    // Read again on every call, so a change to the environment takes effect at the next request.
    // An override that is malformed, has another scheme or names a non-loopback host falls through
    // to the build's address without an error.
    const QString override = qEnvironmentVariable(kHostedBaseURLOverrideVariable.toUtf8().constData()).trimmed();
    if (override == kNoHostedServiceOverride)
        return {};
    if (!override.isEmpty()) {
        const QUrl url(override, QUrl::StrictMode);
        if (url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") && isLoopbackHost(url.host()))
            return override;
    }
    return BuildInfo::hostedAIBaseURL();
}

bool AIConfiguration::hostedServiceAvailable()
{
    return !hostedServiceBaseURL().isEmpty();
}

QString AIConfiguration::freeRoutingBaseURL()
{
    return QStringLiteral(VANTOREL_FREE_ROUTING_BASE_URL);
}

AIConfiguration AIConfiguration::defaultProfile(AIProvider provider)
{
    // Fields a case leaves alone stay empty. A fresh custom profile has neither address nor model
    // and a fresh ollama profile has no model, so validate() refuses both until they are filled
    // in.
    AIConfiguration profile;
    profile.provider = provider;
    profile.language = kDefaultProfileLanguage;
    profile.imagePreferenceVersion = 1;
    switch (provider) {
    case AIProvider::hosted:
        profile.baseURL = hostedServiceBaseURL();
        profile.model = kHostedModel;
        profile.includeImage = true;
        break;
    case AIProvider::builtIn:
        profile.model = QStringLiteral("Apple 本机模型");
        profile.includeImage = false;
        break;
    case AIProvider::free:
        profile.baseURL = freeRoutingBaseURL();
        profile.model = kFreeRoutingModel;
        profile.includeImage = true;
        break;
    case AIProvider::custom:
        profile.includeImage = true;
        break;
    case AIProvider::ollama:
        profile.baseURL = kOllamaDefaultBaseURL;
        profile.includeImage = true;
        break;
    }
    return profile;
}

QByteArray AIConfiguration::toJson() const
{
    // Assembled by hand because QJsonObject sorts its keys, which would lose the fixed order. Each
    // value still goes through jsonText() for escaping.
    QByteArray out = "{\"provider\":" + jsonText(AIProviders::rawValue(provider));
    out += ",\"baseURL\":" + jsonText(baseURL);
    out += ",\"model\":" + jsonText(model);
    out += ",\"language\":" + jsonText(language);
    out += ",\"includeImage\":" + jsonText(includeImage);
    if (imagePreferenceVersion)
        out += ",\"imagePreferenceVersion\":" + QByteArray::number(*imagePreferenceVersion);
    out += '}';
    return out;
}

std::optional<AIConfiguration> AIConfiguration::fromJson(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue provider = object.value(u"provider");
    const QJsonValue baseURL = object.value(u"baseURL");
    const QJsonValue model = object.value(u"model");
    const QJsonValue language = object.value(u"language");
    const QJsonValue includeImage = object.value(u"includeImage");
    // A missing key reads as an undefined value, which fails these type checks just like a wrong
    // type does.
    if (!provider.isString() || !baseURL.isString() || !model.isString() || !language.isString()
        || !includeImage.isBool())
        return std::nullopt;
    const auto parsedProvider = AIProviders::fromRawValue(provider.toString());
    if (!parsedProvider)
        return std::nullopt;

    AIConfiguration configuration;
    configuration.provider = *parsedProvider;
    configuration.baseURL = baseURL.toString();
    configuration.model = model.toString();
    configuration.language = language.toString();
    configuration.includeImage = includeImage.toBool();
    const QJsonValue version = object.value(u"imagePreferenceVersion");
    if (version.isDouble()) {
        const double number = version.toDouble();
        // A 64-bit integer only: a fraction or a number out of range does not decode.
        if (number != static_cast<double>(static_cast<qint64>(number)) || number >= 9223372036854775808.0)
            return std::nullopt;
        configuration.imagePreferenceVersion = static_cast<qint64>(number);
    } else if (!version.isUndefined() && !version.isNull()) {
        // An absent or null version leaves the field unset, while a string or other type rejects
        // the whole profile.
        return std::nullopt;
    }
    return configuration;
}

QUrl AIConfiguration::endpoint() const
{
    const QString trimmed = baseURL.trimmed();
    // A build made without the hosted service's address has nowhere to send a request.
    if (trimmed.isEmpty() && provider == AIProvider::hosted)
        throw AIError::localized(kNoHostedServiceText);
    QUrl url(trimmed, QUrl::StrictMode);
    if (trimmed.isEmpty() || !url.isValid() || url.host().isEmpty() || url.authority(QUrl::FullyEncoded).contains(u'@')
        || url.hasQuery() || url.hasFragment())
        throw AIError::localized(kNotReadyText);

    const QString scheme = writtenScheme(trimmed);
    const bool allowed = scheme == u"https" || (scheme == u"http" && isLoopbackHost(url.host()));
    if (!allowed)
        throw AIError::localized(kConnectionText);

    // A base path of "/v1/" becomes "/v1/chat/completions", an empty one becomes
    // "/chat/completions", and a path already ending in the suffix is kept without its trailing
    // slash. The path is read encoded and set in tolerant mode so that existing percent escapes
    // are not encoded a second time.
    const QString stripped = stripSlashes(url.path(QUrl::FullyEncoded));
    QString path = u'/' + stripped;
    if (!path.endsWith(kChatCompletionsSuffix))
        path = u'/' + (stripped.isEmpty() ? QString() : stripped + u'/') + QStringLiteral("chat/completions");
    url.setPath(path, QUrl::TolerantMode);
    if (!url.isValid())
        throw AIError::localized(kAddressText);
    return url;
}

void AIConfiguration::validate() const
{
    // Checked before the early return because the on-device model needs an answer language too.
    // That provider has no base URL, so reaching endpoint() would make it fail.
    if (language.trimmed().isEmpty())
        throw AIError::localized(kLanguageText);
    if (provider == AIProvider::builtIn)
        return;
    const QUrl url = endpoint();
    if (provider == AIProvider::hosted) {
        // Compares finished endpoints, not base URL strings, so a trailing slash makes no
        // difference. A stored profile whose address no longer matches the current one is refused
        // here, before its session token is sent.
        if (url != defaultProfile(AIProvider::hosted).endpoint() || model != kHostedModel)
            throw AIError::localized(kHostedMismatchText);
    }
    if (model.trimmed().isEmpty())
        throw AIError::localized(kNotReadyText);
    if (provider == AIProvider::free && model != kFreeRoutingModel && !model.endsWith(QStringLiteral(":free")))
        throw AIError::localized(kFreeMismatchText);
}

QString AIConfiguration::keychainAccount() const
{
    if (provider == AIProvider::hosted)
        return kHostedKeychainAccount;
    // The model is not part of the hash, so switching models keeps the same key, while another
    // provider or address gets its own account. Changing how this text is built would leave keys
    // already stored under the old names unreachable.
    const QByteArray material = (AIProviders::rawValue(provider) + u':' + stripSlashes(baseURL)).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(material, QCryptographicHash::Sha256).toHex());
}

AIConfiguration AIConfiguration::withTargetLanguage(ResultLanguage target) const
{
    AIConfiguration copy = *this;
    copy.language = ResultLanguages::englishName(target);
    // The target is settled now; a list left in place would make AIClient::generate() detect the
    // language again if given this copy.
    copy.automaticTranslationLanguages.reset();
    return copy;
}
