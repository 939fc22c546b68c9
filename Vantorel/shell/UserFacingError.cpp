/*
 * Builds the error from a finished text and keeps a UTF-8 copy beside it, so the pointer from
 * what() stays valid while the error lives unchanged.
 */
#include "shell/UserFacingError.h"

#include <utility>

UserFacingError::UserFacingError(QString message)
    : m_message(std::move(message))
    , m_what(m_message.toStdString())
{ }

UserFacingError UserFacingError::localized(const QString& source, const QList<TextArgument>& arguments)
{
    return UserFacingError(localizedText(source, arguments));
}

const char* UserFacingError::what() const noexcept
{
    return m_what.c_str();
}
