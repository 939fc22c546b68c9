/*
 * Starts the session once: the flag is set before startupBegan() is emitted, so a slot calling
 * performStartup() again returns at once.
 */
#include "AppDelegate.h"

#include "ProductUsageReporter.h"
#include "StatusBarController.h"

void AppDelegate::performStartup()
{
    if (m_startupPerformed)
        return;
    m_startupPerformed = true;
    emit startupBegan();
    m_usageReporter->record(ProductUsageReporter::Counter::launch);
    if (!m_statusBar)
        m_statusBar = new StatusBarController(nullptr, {}, this);
}
