#pragma once

#include <exception>
#include <optional>
#include <string>

#include <QString>
#include <QtGlobal>

// A failed keychain operation. Its description is the localised text that callers show.
class KeyVaultError : public std::exception {
public:
    enum class Kind {
        failure,  // any other non-zero status; the status is kept
        authorizationRequired,  // the user must allow access first (locked keychain)
        cancelled,  // the user dismissed the request
        invalidData,  // the item's data is missing or is not UTF-8 text
    };

    static KeyVaultError failure(qint32 status);
    static KeyVaultError authorizationRequired();
    static KeyVaultError cancelled();
    static KeyVaultError invalidData();

    Kind kind() const { return m_kind; }
    // The status of a `failure`; absent for the other kinds.
    std::optional<qint32> status() const;
    QString localizedDescription() const;
    const char* what() const noexcept override;

    bool operator==(const KeyVaultError& other) const;

private:
    KeyVaultError(Kind kind, qint32 status);

    Kind m_kind;
    qint32 m_status = 0;
    mutable std::string m_what;
};
