#pragma once

#include <optional>

#include <QString>
#include <QStringList>

class UserDefaults;

// The deletion requests that the service has not confirmed yet: the identifiers of
// installations whose statistics were turned off, with the retry schedule. Kept in the user
// defaults so that a deletion asked for while offline, or just before quitting, is still
// made later. The identifier is all that is kept of a discarded state.
struct PendingUsageDeletion {
    static inline const QString kKey = QStringLiteral("privacy.productUsage.pendingDeletion.v1");

    // Lower-case installation identifiers, oldest first, each at most once.
    QStringList installationIDs;
    // Consecutive failed deletion passes.
    qint64 failures = 0;
    // Seconds since 2001-01-01 00:00:00 UTC; absent: as soon as possible.
    std::optional<double> nextAttempt;

    bool isEmpty() const { return installationIDs.isEmpty(); }
    void add(const QString& installationID);

    // What is stored; nothing pending when the value is missing or unreadable.
    static PendingUsageDeletion load(const UserDefaults& defaults);
    // Stores the pending deletions, or removes the key when there are none.
    void save(UserDefaults& defaults) const;
};
