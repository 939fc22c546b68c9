#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "ai/AIConfiguration.h"
#include "ai/AIProvider.h"
#include "capture-core/ProcessMode.h"

class KeychainVault;
class UserDefaults;

// One AI profile per provider in user defaults, the providers' keys in the keychain, and the
// configuration of every request, which always names the hosted service: only the image
// preference comes from the selected provider's stored profile.
//
// Keychain work blocks until the keychain answers: the plain forms of save, connectHosted
// and credential are for worker threads; the GUI thread uses the *Async forms.
class AISettingsStore {
public:
    static const QString kSelectedProviderKey;  // "ai.selectedProvider"
    static const QString kProfileKeyPrefix;  // "ai.profile."

    // The program entry builds the application's store over the standard user defaults and
    // the vault of the keychain PlatformServices chose, and hands it down.
    AISettingsStore(UserDefaults& defaults, KeychainVault& vault);

    UserDefaults& defaults() const { return *m_defaults; }
    KeychainVault& vault() const { return *m_vault; }

    // An absent or unknown stored provider means hosted.
    AIProvider selectedProvider() const;
    // The stored profile (migrated and written back on first read when it has no image
    // preference version), else the provider's default profile.
    AIConfiguration profile(AIProvider provider) const;
    // The hosted configuration of a request for `purpose`, answering in the language of the
    // translation or explanation setting (else the first of `preferredLanguages` that maps
    // to one), with the selected profile's image preference.
    AIConfiguration configuration(ProcessMode purpose, const QStringList& preferredLanguages) const;

    // Validates and stores a profile and makes its provider the selected one; the key goes to
    // the keychain first (after removing the stored key when `removeStoredKey`). Throws
    // AIError or KeyVaultError; a failure leaves the later steps undone.
    void save(const AIConfiguration& configuration, const std::optional<QString>& key, bool removeStoredKey);
    QCoro::Task<> saveAsync(AIConfiguration configuration, std::optional<QString> key, bool removeStoredKey);

    // Selects the hosted service with the account's session token (stored exactly as given).
    // A token that is blank is refused with AIError and nothing is stored.
    void connectHosted(const QString& token);
    QCoro::Task<> connectHostedAsync(QString token);

    // The key to send with `configuration`, read without ever prompting: empty for builtIn;
    // hosted is validated first and yields the stored session token or nothing; free without
    // a key fails with AIError; custom and ollama may have none. Throws AIError or
    // KeyVaultError (a read that needs the user is left pending in the vault).
    QString credential(const AIConfiguration& configuration) const;
    QCoro::Task<QString> credentialAsync(AIConfiguration configuration) const;

private:
    // The copy that save() stores: current image preference version, no image for builtIn.
    static AIConfiguration prepareForSaving(const AIConfiguration& configuration);
    void storeProfileAndSelection(const AIConfiguration& prepared);
    AIConfiguration hostedProfileForToken(const QString& token) const;
    // What credential() makes of the stored value once read.
    static QString credentialFromStoredValue(
        const AIConfiguration& configuration, const std::optional<QString>& stored);

    UserDefaults* m_defaults;
    KeychainVault* m_vault;
};
