/*
 * Keeps a std::string copy of the message so the pointer from what() lives as long as the
 * exception.
 */
#include "account/BrowserLoginPollingError.h"

#include <utility>

BrowserLoginPollingError::BrowserLoginPollingError(QString message)
    : m_message(std::move(message))
    , m_what(m_message.toStdString())
{ }

const char* BrowserLoginPollingError::what() const noexcept
{
    return m_what.c_str();
}
