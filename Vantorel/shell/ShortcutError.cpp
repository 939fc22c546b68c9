/*
 * Keeps the message in UTF-8 too, so what() can return a lasting pointer.
 */
#include "shell/ShortcutError.h"

#include <utility>

ShortcutError::ShortcutError(QString message)
    : m_message(std::move(message))
    , m_what(m_message.toStdString())
{ }

const char* ShortcutError::what() const noexcept
{
    return m_what.c_str();
}
