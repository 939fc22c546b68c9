#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "ai/AIProvider.h"
#include "shell/ResultLanguage.h"

// The service of one AI request: which provider, where, which model, the answer language and
// whether the screenshot image goes with it. Stored per provider as a profile (JSON) and
// built for every request by AISettingsStore.
struct AIConfiguration {
    AIProvider provider = AIProvider::hosted;
    QString baseURL;  // empty for builtIn
    QString model;  // "default" for hosted
    QString language;  // the answer language (an English name in request configurations)
    bool includeImage = true;  // send the screenshot image with a request
    // 1 is current; a stored profile without it has not been migrated yet.
    std::optional<qint64> imagePreferenceVersion;
    // The user's preferred language codes, present only while the translation target is
    // automatic. Never stored.
    std::optional<QStringList> automaticTranslationLanguages;

    // The account of the hosted session token in the keychain vault.
    static const QString kHostedKeychainAccount;
    // The local model server's default base URL.
    static const QString kOllamaDefaultBaseURL;
    static const QString kHostedModel;  // "default"
    static const QString kFreeRoutingModel;  // "openrouter/free"

    // The hosted service's base URL (path "/v1"), kept in the build. A test or end-to-end run
    // may point it at a stub on the loopback interface through VANTOREL_HOSTED_AI_BASE_URL, or
    // run as a build without the service with the value "none"; any other override is
    // ignored, so the session token never goes to another host.
    static QString hostedServiceBaseURL();
    // Whether this build can translate and explain at all: every request goes to the hosted
    // service, and a build without its address has none.
    static bool hostedServiceAvailable();
    // The free routing service's base URL (path "/api/v1").
    static QString freeRoutingBaseURL();

    // The profile a provider starts with: language "简体中文", image preference version 1.
    static AIConfiguration defaultProfile(AIProvider provider);

    // JSON keys in coding order: provider, baseURL, model, language, includeImage,
    // imagePreferenceVersion (left out when absent). The language list is never written.
    QByteArray toJson() const;
    // Requires the first five keys with their types; nothing when the data does not decode.
    static std::optional<AIConfiguration> fromJson(const QByteArray& data);

    // Throws AIError when the configuration cannot be used or stored.
    void validate() const;
    // The Chat Completions URL. Throws AIError.
    QUrl endpoint() const;
    // The keychain account of this configuration's key.
    QString keychainAccount() const;
    // A copy answering in `language`, with no automatic language list.
    AIConfiguration withTargetLanguage(ResultLanguage language) const;

    friend bool operator==(const AIConfiguration&, const AIConfiguration&) = default;
};
