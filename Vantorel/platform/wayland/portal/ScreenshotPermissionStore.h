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
    // What the store holds for a program: the user allowed screenshots, refused them (the
    // portal then refuses at once without asking again), or has not answered yet.
    enum class Answer { granted, refused, none };

    // The answer `table` holds for `applicationID`.
    static Answer answer(const Table& table, const QString& applicationID);
    // Asks the store on the session bus, waiting at most `timeoutMs`; none when the store is
    // not there, has no such table or entry, or does not answer in time.
    static Answer lookup(int timeoutMs);
};
