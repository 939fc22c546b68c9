/*
 * Builds the two kinds of account error and picks the text for each.
 */
#include "account/WebMembershipError.h"

#include <utility>

#include "account/AccountText.h"

// m_what must stay the last member: its initialiser calls localizedDescription, which reads m_kind
// and m_text. Storing the string keeps what()'s pointer valid while the error lives.
WebMembershipError::WebMembershipError(Kind kind, QString text)
    : m_kind(kind)
    , m_text(std::move(text))
    , m_what(localizedDescription().toStdString())
{ }

WebMembershipError WebMembershipError::message(QString text)
{
    return WebMembershipError(Kind::message, std::move(text));
}

WebMembershipError WebMembershipError::unauthorized()
{
    return WebMembershipError(Kind::unauthorized, QString());
}

QString WebMembershipError::localizedDescription() const
{
    if (m_kind == Kind::unauthorized)
        return accountText("登录已过期，请重新验证邮箱。", "Your sign-in has expired. Verify your email again.");
    return m_text;
}

const char* WebMembershipError::what() const noexcept
{
    return m_what.c_str();
}
