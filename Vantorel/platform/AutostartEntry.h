#pragma once

#include <QString>

// The application's XDG autostart entry, $XDG_CONFIG_HOME/autostart/vantorel.desktop: the
// desktop session starts the program at login while the entry exists and is not switched off
// (Hidden=true or X-GNOME-Autostart-enabled=false, as desktop settings write it).
class AutostartEntry {
public:
    // An entry at `filePath` (tests); empty: the user's own entry.
    explicit AutostartEntry(QString filePath = QString());

    static QString defaultFolder();
    QString filePath() const { return m_filePath; }

    // The entry exists and the session starts it.
    bool isEnabled() const;
    // Writes an entry that starts `program` (written atomically; the folder is created).
    // Throws PlatformError when it cannot be written.
    void install(const QString& program, const QString& name) const;
    // Removes the entry; a missing one is no error. Throws PlatformError on failure.
    void remove() const;

    // The entry's text for `program`. Throws PlatformError for a path that a desktop entry
    // cannot hold (control characters).
    static QString desktopEntryText(const QString& program, const QString& name);

private:
    QString m_filePath;
};
