#pragma once

#include <exception>
#include <string>

#include <QString>

// The error of every history operation, with its message in the interface language.
class ConversationStoreError : public std::exception {
public:
    enum class Case { database, unsupportedVersion, invalidRecord, readOnly };

    static ConversationStoreError database(const QString& message);
    static ConversationStoreError unsupportedVersion(int version);
    static ConversationStoreError invalidRecord();
    // A change to a history file that the user may not write.
    static ConversationStoreError readOnly();

    Case errorCase() const { return m_case; }
    const QString& detail() const { return m_detail; }
    int version() const { return m_version; }
    QString localizedDescription() const;
    const char* what() const noexcept override;

private:
    Case m_case = Case::database;
    QString m_detail;
    int m_version = 0;
    mutable std::string m_what;
};
