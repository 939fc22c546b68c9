/*
 * Keeps provider profiles as JSON in user defaults and their keys in the vault, and builds the
 * configuration and key a request runs with. Saving goes through one path: prepare and validate a
 * copy, change the vault, then write the profile and the selection. The blocking and asynchronous
 * forms share the preparing, storing and key-checking helpers and differ in how they wait for the
 * vault, so a change to the steps of one belongs in the other too.
 */
#include "ai/AISettingsStore.h"

#include <mutex>

#include "ai/AIError.h"
#include "platform/UserDefaults.h"
#include "shell/KeychainVault.h"
#include "shell/LanguagePreferences.h"
#include "shell/LocalizedText.h"

const QString AISettingsStore::kSelectedProviderKey = QStringLiteral("ai.selectedProvider");
const QString AISettingsStore::kProfileKeyPrefix = QStringLiteral("ai.profile.");

namespace {

// Stamped on saved and migrated profiles; its presence is what stops profile() from migrating them
// again.
constexpr qint64 kCurrentImagePreferenceVersion = 1;
const QString kEmptyTokenText = QStringLiteral("账户登录凭证无效，请重新登录。");
const QString kFreeKeyMissingText = QStringLiteral("AI 服务授权尚未就绪。截图、贴图和本机文字识别仍可正常使用。");

QString profileKey(AIProvider provider)
{
    return AISettingsStore::kProfileKeyPrefix + AIProviders::rawValue(provider);
}

}  // namespace

AISettingsStore::AISettingsStore(UserDefaults& defaults, KeychainVault& vault)
    : m_defaults(&defaults)
    , m_vault(&vault)
{ }

AIProvider AISettingsStore::selectedProvider() const
{
    const std::optional<QString> stored = m_defaults->string(kSelectedProviderKey);
    if (!stored)
        return AIProvider::hosted;
    return AIProviders::fromRawValue(*stored).value_or(AIProvider::hosted);
}

AIConfiguration AISettingsStore::profile(AIProvider provider) const
{
    const QString key = profileKey(provider);
    const std::optional<QByteArray> data = m_defaults->data(key);
    std::optional<AIConfiguration> stored = data ? AIConfiguration::fromJson(*data) : std::nullopt;
    // Data that does not decode is left in place until the next save.
    if (!stored)
        return AIConfiguration::defaultProfile(provider);
    if (stored->imagePreferenceVersion)
        return *stored;
    // Without a version the stored image choice is not relied on: it is reset to on, or to off for
    // builtIn. Writing the version back with it makes this happen once, so a choice the user saves
    // later is kept.
    stored->includeImage = provider != AIProvider::builtIn;
    stored->imagePreferenceVersion = kCurrentImagePreferenceVersion;
    m_defaults->setData(key, stored->toJson());
    return *stored;
}

AIConfiguration AISettingsStore::configuration(ProcessMode purpose, const QStringList& preferredLanguages) const
{
    const AIConfiguration selected = profile(selectedProvider());
    const LanguagePreferences preferences(*m_defaults);

    ResultLanguage language;
    std::optional<QStringList> automaticLanguages;
    if (purpose == ProcessMode::translate) {
        const std::optional<ResultLanguage> chosen = preferences.translationLanguage();
        language = chosen.value_or(defaultResultLanguage(preferredLanguages));
        // Only a translation without a chosen language carries the whole preference list, next to
        // the single default in `language`. With a chosen language, or for any other purpose, the
        // list stays unset.
        if (!chosen)
            automaticLanguages = preferredLanguages;
    } else {
        language = preferences.explanationLanguage().value_or(defaultResultLanguage(preferredLanguages));
    }

    AIConfiguration result;
    result.provider = AIProvider::hosted;
    result.baseURL = AIConfiguration::hostedServiceBaseURL();
    result.model = AIConfiguration::kHostedModel;
    result.language = ResultLanguages::englishName(language);
    result.includeImage = selected.includeImage;
    result.imagePreferenceVersion = selected.imagePreferenceVersion;
    result.automaticTranslationLanguages = automaticLanguages;
    return result;
}

// Validation comes after the adjustments, so it judges exactly what will be stored, and it throws
// before the callers have touched the vault or the defaults.
AIConfiguration AISettingsStore::prepareForSaving(const AIConfiguration& configuration)
{
    AIConfiguration prepared = configuration;
    prepared.imagePreferenceVersion = kCurrentImagePreferenceVersion;
    if (prepared.provider == AIProvider::builtIn)
        prepared.includeImage = false;
    prepared.validate();
    return prepared;
}

// The profile is written before the selection, so the selection does not name a provider whose new
// profile is still to be written.
void AISettingsStore::storeProfileAndSelection(const AIConfiguration& prepared)
{
    m_defaults->setData(profileKey(prepared.provider), prepared.toJson());
    m_defaults->setString(kSelectedProviderKey, AIProviders::rawValue(prepared.provider));
}

void AISettingsStore::save(
    const AIConfiguration& configuration, const std::optional<QString>& key, bool removeStoredKey)
{
    const AIConfiguration prepared = prepareForSaving(configuration);
    if (prepared.provider != AIProvider::builtIn) {
        const QString account = prepared.keychainAccount();
        // Removal comes before saving, so asking for both ends with the new key stored. With no
        // removal and a null or empty key, the vault is left alone and the stored key stays in
        // use.
        if (removeStoredKey)
            m_vault->deleteItem(account);
        if (key && !key->isEmpty())
            m_vault->save(*key, account);
    }
    storeProfileAndSelection(prepared);
}

// Takes its arguments by value because it suspends at the vault calls, and references to the
// caller's objects might not outlive that.
QCoro::Task<> AISettingsStore::saveAsync(
    AIConfiguration configuration, std::optional<QString> key, bool removeStoredKey)
{
    const AIConfiguration prepared = prepareForSaving(configuration);
    if (prepared.provider != AIProvider::builtIn) {
        const QString account = prepared.keychainAccount();
        if (removeStoredKey)
            co_await m_vault->deleteItemAsync(account);
        if (key && !key->isEmpty())
            co_await m_vault->saveAsync(*key, account);
    }
    // Reached only when the vault steps have succeeded: an exception from either co_await leaves
    // the profile and the selection as they were.
    storeProfileAndSelection(prepared);
}

AIConfiguration AISettingsStore::hostedProfileForToken(const QString& token) const
{
    // The trimmed copy serves this test alone; callers pass on the token with its surrounding
    // spaces.
    if (token.trimmed().isEmpty())
        throw AIError::localized(kEmptyTokenText);
    AIConfiguration hosted = AIConfiguration::defaultProfile(AIProvider::hosted);
    hosted.includeImage = true;
    hosted.imagePreferenceVersion = kCurrentImagePreferenceVersion;
    hosted.automaticTranslationLanguages.reset();
    // Asking as explain yields the explanation language, so a translation language the user has
    // chosen does not end up in the stored profile.
    hosted.language = configuration(ProcessMode::explain, preferredLanguageCodes()).language;
    return hosted;
}

void AISettingsStore::connectHosted(const QString& token)
{
    save(hostedProfileForToken(token), token, false);
}

QCoro::Task<> AISettingsStore::connectHostedAsync(QString token)
{
    co_await saveAsync(hostedProfileForToken(token), token, false);
}

// Shared by both read forms. A missing key and an empty one are treated alike: free fails, and the
// other providers get an empty string, so callers cannot tell the two apart.
QString AISettingsStore::credentialFromStoredValue(
    const AIConfiguration& configuration, const std::optional<QString>& stored)
{
    const QString value = stored.value_or(QString());
    if (configuration.provider == AIProvider::free && value.isEmpty())
        throw AIError::localized(kFreeKeyMissingText);
    return value;
}

QString AISettingsStore::credential(const AIConfiguration& configuration) const
{
    if (configuration.provider == AIProvider::builtIn)
        return {};
    // Checked before the vault is read, so that the session token is not fetched for a
    // configuration that fails validation.
    if (configuration.provider == AIProvider::hosted)
        configuration.validate();
    // Declared outside the block so that the lock is released before the value is interpreted, a
    // step that may throw.
    std::optional<QString> stored;
    {
        // The vault's read switches keychain interaction off under the same lock and leaves a
        // read that needs the user pending for a later replay.
        const std::lock_guard guard(KeychainVault::lock());
        stored = m_vault->read(configuration.keychainAccount());
    }
    return credentialFromStoredValue(configuration, stored);
}

// The configuration is a copy because it is used again after the co_await, when the caller's
// object may be gone.
QCoro::Task<QString> AISettingsStore::credentialAsync(AIConfiguration configuration) const
{
    if (configuration.provider == AIProvider::builtIn)
        co_return QString();
    if (configuration.provider == AIProvider::hosted)
        configuration.validate();
    const std::optional<QString> stored = co_await m_vault->readAsync(configuration.keychainAccount());
    co_return credentialFromStoredValue(configuration, stored);
}
