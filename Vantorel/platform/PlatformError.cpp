/*
 * Builds an immutable error whose description is converted to UTF-8 on demand.
 */
#include "platform/PlatformError.h"

#include <utility>

PlatformError::PlatformError(
    QString domain, int code, QString localizedDescription, std::shared_ptr<const PlatformError> underlying)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(localizedDescription))
    , m_underlying(std::move(underlying))
{ }

const char* PlatformError::what() const noexcept
{
    // Kept in the member because the returned pointer must outlive this call.
    if (m_what.empty())
        m_what = m_description.toStdString();
    return m_what.c_str();
}
