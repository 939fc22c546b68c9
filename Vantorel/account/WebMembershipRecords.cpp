/*
 * Turns reply bytes into typed records, or into nothing when the JSON lacks the required shape.
 * Each decode gets the root through object(), reads its members by type and builds the record only
 * once the required ones are present, so callers get no half-filled result. Unknown members are
 * ignored. Values are not judged: an empty string or a negative number passes, and callers have to
 * check for those.
 */
#include "account/WebMembershipRecords.h"

#include <cmath>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

std::optional<QJsonObject> object(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Empty input, broken JSON and a root array all end here.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QString> string(const QJsonObject& object, QStringView key)
{
    // A missing key yields an undefined value, which is not a string. Numbers are not converted,
    // while an empty string counts as present.
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// A JSON number without a fraction that fits a 64-bit integer.
std::optional<qint64> integer(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    constexpr double kLimit = 9.0e15;  // exact in a double
    // 300 and 3e2 both give 300; 300.5 fails the fraction test and 1e16 the range test. The limit
    // lies just under 2^53, so the cast below can neither round nor overflow.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > kLimit)
        return std::nullopt;
    return static_cast<qint64>(number);
}

// An optional member: absent or null is nothing; another type fails the record.
template <typename Value, typename Read>
bool readOptional(const QJsonObject& object, QStringView key, std::optional<Value>& out, Read read)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    // Reached only for a present, non-null member. For siteKey, null returns true and leaves `out`
    // empty, while 5 returns false and fails the whole configuration.
    out = read(object, key);
    return out.has_value();
}

}  // namespace

std::optional<WebMembershipChallenge> WebMembershipChallenge::decode(const QByteArray& json)
{
    const auto root = object(json);
    if (!root)
        return std::nullopt;
    const auto id = string(*root, u"challengeID");
    const auto expires = integer(*root, u"expiresIn");
    if (!id || !expires)
        return std::nullopt;
    return WebMembershipChallenge {*id, *expires};
}

std::optional<BrowserLoginChallenge> BrowserLoginChallenge::decode(const QByteArray& json)
{
    const auto root = object(json);
    if (!root)
        return std::nullopt;
    const auto flow = string(*root, u"flowID");
    const auto secret = string(*root, u"pollSecret");
    const auto url = string(*root, u"browserURL");
    const auto expires = integer(*root, u"expiresIn");
    if (!flow || !secret || !url || !expires)
        return std::nullopt;
    // Initialised by position, and three of the values are strings, so swapping two of them would
    // still compile.
    return BrowserLoginChallenge {*flow, *secret, *url, *expires};
}

std::optional<BrowserLoginChallengeStatus> BrowserLoginChallengeStatus::decode(const QByteArray& json)
{
    const auto root = object(json);
    if (!root)
        return std::nullopt;
    const auto status = string(*root, u"status");
    if (!status)
        return std::nullopt;
    // The status word is passed on unchecked; an unknown one is not a decoding failure.
    return BrowserLoginChallengeStatus {*status};
}

std::optional<WebMembershipConfiguration> WebMembershipConfiguration::decode(const QByteArray& json)
{
    const auto root = object(json);
    if (!root)
        return std::nullopt;
    const QJsonValue available = root->value(u"available");
    // Must be a real JSON boolean: 1 or "true" fails the record.
    if (!available.isBool())
        return std::nullopt;
    WebMembershipConfiguration configuration;
    configuration.available = available.toBool();
    const QJsonValue challenge = root->value(u"loginChallenge");
    if (challenge.isUndefined() || challenge.isNull())
        return configuration;
    // A loginChallenge of the wrong type fails the record instead of being ignored, since the
    // controller reads a missing challenge as no verification needed.
    if (!challenge.isObject())
        return std::nullopt;
    const QJsonObject fields = challenge.toObject();
    const QJsonValue required = fields.value(u"required");
    if (!required.isBool())
        return std::nullopt;
    WebLoginChallengeConfiguration login;
    login.required = required.toBool();
    if (!readOptional(fields, u"siteKey", login.siteKey, string)
        || !readOptional(fields, u"action", login.action, string))
        return std::nullopt;
    configuration.loginChallenge = login;
    return configuration;
}

std::optional<WebLoginSession> WebLoginSession::decode(const QByteArray& json)
{
    const auto root = object(json);
    if (!root)
        return std::nullopt;
    const auto token = string(*root, u"accessToken");
    const QJsonValue account = root->value(u"account");
    if (!token || !account.isObject())
        return std::nullopt;
    // The id sits inside the account object: {"accessToken":"t","account":{"id":"7"}} gives t and
    // 7, while a numeric id of 7 fails.
    const auto id = string(account.toObject(), u"id");
    if (!id)
        return std::nullopt;
    return WebLoginSession {*token, *id};
}
