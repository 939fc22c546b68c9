#pragma once

#include <exception>
#include <string>

#include <QString>

// The error of every history operation, with its message in the interface language.
class ConversationStoreError : public std::exception {
public:
    enum class Case { database, unsupportedVersion, invalidRecord, readOnly };

    // `resultCode`: SQLite's primary result code of the failure, when known.
    static ConversationStoreError database(const QString& message, int resultCode = 0);
    static ConversationStoreError unsupportedVersion(int version);
    static ConversationStoreError invalidRecord();
    // A change to a history file that the user may not write.
    static ConversationStoreError readOnly();

    Case errorCase() const { return m_case; }
    const QString& detail() const { return m_detail; }
    int version() const { return m_version; }
    int resultCode() const { return m_resultCode; }
    // The failure means that stored bytes could not be read (a damaged page), as opposed to a
    // locked, full or missing file.
    bool isUnreadableData() const;
    QString localizedDescription() const;
    const char* what() const noexcept override;

private:
    Case m_case = Case::database;
    QString m_detail;
    int m_version = 0;
    int m_resultCode = 0;
    mutable std::string m_what;
};
