#pragma once

#include <exception>
#include <string>

#include <QList>
#include <QString>

#include "shell/LocalizedText.h"

// The program's user-facing error. It carries one finished, already looked-up text, which is
// also its description; capture, pin, annotation and conversation code throw it, AI errors
// derive from it, and the UI shows `message()` in a result panel, status line or alert.
class UserFacingError : public std::exception {
public:
    explicit UserFacingError(QString message);

    // The error whose text is the lookup of `source` in the launch interface language.
    static UserFacingError localized(const QString& source, const QList<TextArgument>& arguments = {});

    const QString& message() const { return m_message; }
    const QString& localizedDescription() const { return m_message; }
    const char* what() const noexcept override;

    friend bool operator==(const UserFacingError& a, const UserFacingError& b) { return a.m_message == b.m_message; }

private:
    QString m_message;
    std::string m_what;
};
