#pragma once

#include <exception>
#include <string>

#include <QString>

// The account service's error, with the text the user reads. `message` carries a finished
// text; `unauthorized` means the service no longer accepts the session, and the sign-in then
// drops the stored token.
class WebMembershipError : public std::exception {
public:
    enum class Kind { message, unauthorized };

    static WebMembershipError message(QString text);
    static WebMembershipError unauthorized();

    Kind kind() const { return m_kind; }
    // The text of `message`; for `unauthorized`, the session-expired text.
    QString localizedDescription() const;
    const char* what() const noexcept override;

    friend bool operator==(const WebMembershipError& a, const WebMembershipError& b)
    {
        return a.m_kind == b.m_kind && a.m_text == b.m_text;
    }

private:
    WebMembershipError(Kind kind, QString text);

    Kind m_kind;
    QString m_text;
    std::string m_what;
};
