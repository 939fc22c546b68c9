#pragma once

#include <optional>
#include <utility>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Statuses of keychain operations, with the values the application has always used for
// them, so that every backend (the Secret Service one, the in-memory one of the tests)
// answers the same numbers.
namespace KeychainStatus {
constexpr qint32 kSuccess = 0;
constexpr qint32 kUserCanceled = -128;
constexpr qint32 kItemNotFound = -25300;
constexpr qint32 kInteractionRequired = -25315;
constexpr qint32 kInteractionNotAllowed = -25308;
constexpr qint32 kAuthFailed = -25293;
// No keychain service is reachable: nothing provides the Secret Service on the session bus,
// or there is no session bus at all.
constexpr qint32 kNotAvailable = -25291;
// The keychain service did not answer in time, or the D-Bus exchange with it failed.
constexpr qint32 kIOError = -36;
// The request cannot be expressed (an attribute the backend does not know).
constexpr qint32 kParam = -50;
}  // namespace KeychainStatus

enum class KeychainItemClass { genericPassword };
enum class KeychainAccessibility { whenUnlockedThisDeviceOnly };

// One query or attribute set: which items (class, service, account), what to return, and
// the attributes to write.
struct KeychainQuery {
    KeychainItemClass itemClass = KeychainItemClass::genericPassword;
    QString service;
    QString account;
    bool returnData = false;
    bool matchLimitOne = false;
    std::optional<QByteArray> valueData;
    std::optional<KeychainAccessibility> accessibility;

    bool operator==(const KeychainQuery&) const = default;
};

struct KeychainCopyResult {
    qint32 status = KeychainStatus::kSuccess;
    // The item's data; absent when the status is not success.
    std::optional<QByteArray> data;
};

// The keychain as the vault sees it: copy, update, add and remove generic-password items,
// and the process-wide user-interaction switch. While interaction is off, an operation that
// would need the user (a locked item or collection, an unlock prompt) fails with
// kInteractionNotAllowed instead of asking; while it is on, the backend may ask, and a
// dismissed request is kUserCanceled.
//
// Calls block the calling thread until the keychain answers or the backend's time-out ends,
// so they belong on a worker thread, never on the GUI thread (KeychainVault's asynchronous
// forms do that).
class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;

    // `query` selects by class, service and account; returnData asks for the data.
    virtual KeychainCopyResult copyMatching(const KeychainQuery& query) = 0;
    // Replaces the data of the matching item (kItemNotFound when there is none).
    virtual qint32 update(const KeychainQuery& query, const KeychainQuery& attributes) = 0;
    // Creates an item from class, service, account, valueData and accessibility.
    virtual qint32 add(const KeychainQuery& attributes) = 0;
    // Deletes the matching item (kItemNotFound when there is none).
    virtual qint32 remove(const KeychainQuery& query) = 0;

    virtual std::pair<qint32, bool> userInteractionAllowed() = 0;
    virtual qint32 setUserInteractionAllowed(bool allowed) = 0;
};
