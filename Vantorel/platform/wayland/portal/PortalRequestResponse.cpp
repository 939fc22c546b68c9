/*
 * Stores the first response before announcing it; later ones change and announce nothing.
 */
#include "platform/wayland/portal/PortalRequestResponse.h"

void PortalRequestResponse::onResponse(uint code, const QVariantMap& results)
{
    if (m_answered)
        return;
    m_answered = true;
    m_code = code;
    m_results = results;
    Q_EMIT answered();
}
