#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A private session bus for one test process, optionally with a GNOME Keyring daemon whose
// login collection is created and unlocked with a known password. The bus address is put in
// this process's environment before anything connects to a session bus; both daemons are
// stopped when the session ends.
class SecretServiceSession {
public:
    static constexpr const char* kPassword = "vantorel-test";

    SecretServiceSession();
    ~SecretServiceSession();

    // Starts the bus, and the keyring when asked. False (with a reason) when they cannot run.
    bool start(bool withKeyring, QString* reason);

    // Locks or unlocks the default collection through the daemon, as an unlock prompt would.
    bool lockDefaultCollection();
    bool unlockDefaultCollection();
    // Stops or resumes the keyring daemon (a daemon that no longer answers).
    void freezeKeyring(bool frozen);

private:
    QTemporaryDir m_directory;
    QProcess m_bus;
    QProcess m_keyring;
};
