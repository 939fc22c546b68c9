#pragma once

#include <atomic>
#include <mutex>

#include "platform/KeychainBackend.h"

// The keychain over the freedesktop Secret Service (GNOME Keyring, KWallet, KeePassXC …),
// spoken through libsecret's asynchronous interface on a private main context, so that each
// call has a deadline: a keyring daemon that stops answering costs at most the time-out,
// never a hang.
//
// Items carry the attributes "service" and "account" under a schema of their own and are
// created in the default collection. While user interaction is off, searches neither unlock
// nor prompt: a matching item in a locked collection (or a locked default collection for a
// new item) answers kInteractionNotAllowed, which tells "locked" from "absent". While it is
// on, the Secret Service may show its unlock prompt; a dismissed prompt is kUserCanceled.
// Without a Secret Service on the session bus every call answers kNotAvailable: there is
// deliberately no fallback that would keep secrets in a plain file.
//
// The application builds one (PlatformServices) and shares it, so that the interaction switch
// is the same for every vault.
class SecretServiceKeychain : public KeychainBackend {
public:
    // How long a call may take while no prompt can be shown, and while the user may be
    // answering an unlock prompt.
    static constexpr int kQuietTimeoutMs = 10'000;
    static constexpr int kPromptTimeoutMs = 120'000;

    SecretServiceKeychain() = default;
    // With other time-outs (tests).
    SecretServiceKeychain(int quietTimeoutMs, int promptTimeoutMs);

    KeychainCopyResult copyMatching(const KeychainQuery& query) override;
    qint32 update(const KeychainQuery& query, const KeychainQuery& attributes) override;
    qint32 add(const KeychainQuery& attributes) override;
    qint32 remove(const KeychainQuery& query) override;

    std::pair<qint32, bool> userInteractionAllowed() override;
    qint32 setUserInteractionAllowed(bool allowed) override;

private:
    int timeoutMs() const;

    int m_quietTimeoutMs = kQuietTimeoutMs;
    int m_promptTimeoutMs = kPromptTimeoutMs;
    std::atomic<bool> m_interactionAllowed {true};
    // One exchange with the daemon at a time.
    std::mutex m_mutex;
};
