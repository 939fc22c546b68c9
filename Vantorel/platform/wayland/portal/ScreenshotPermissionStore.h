#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The desktop's own record of whether a program may take screenshots without asking: the
// permission store's "screenshot" table, which the portal fills when the user answers its
// question ("Allow Applications to Take Screenshots?" on GNOME). Only read here: the program
// never writes an answer itself.
class ScreenshotPermissionStore {
public:
    // The store's answers by application id, as its Lookup("screenshot", "screenshot") returns them.
    using Table = QMap<QString, QStringList>;

    // This program's id in the store: the sandbox's application id, or "" for a program that
    // runs outside a sandbox.
    static QString applicationID();
    // Whether `table` allows `applicationID` to take screenshots without a question.
    static bool isGranted(const Table& table, const QString& applicationID);
    // Asks the store on the session bus, waiting at most `timeoutMs`; false when the store is
    // not there, has no such table or entry, or does not answer in time.
    static bool lookupGranted(int timeoutMs);
};
