#include "ai/AIError.h"

#include <utility>

AIError::AIError(QString message)
    : m_message(std::move(message))
    , m_what(m_message.toStdString())
{ }

AIError AIError::localized(const QString& source, const QList<TextArgument>& arguments)
{
    return AIError(localizedText(source, arguments));
}

const char* AIError::what() const noexcept
{
    return m_what.c_str();
}
