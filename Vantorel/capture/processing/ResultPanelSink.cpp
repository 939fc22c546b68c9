/*
 * Passes a run's calls on to the result panel, testing the guarded pointer anew at each call
 * because the panel may be deleted between two of them.
 */
#include "capture/processing/ResultPanelSink.h"

#include "capture/result-panel/ResultPanel.h"

ResultPanelSink::ResultPanelSink(ResultPanel* panel)
    : m_panel(panel)
{ }

void ResultPanelSink::setPresentation(const QString& title, const QString& resultName, const QString& copyLabel)
{
    if (m_panel)
        m_panel->setPresentation(title, resultName, copyLabel);
}

void ResultPanelSink::update(const QString& text, const QString& status, bool copyable)
{
    if (m_panel)
        m_panel->update(text, status, copyable);
}

void ResultPanelSink::setStatusLine(const QString& status)
{
    if (m_panel)
        m_panel->setStatusLine(status);
}

QCoro::Task<AIConfiguration> ResultPanelSink::resolveTranslationConfiguration(
    AIConfiguration configuration, QString text)
{
    if (!m_panel)
        co_return configuration;
    // The task is a named local, so it outlives the wait; m_panel is not read again after it.
    auto resolving = m_panel->resolveTranslationConfiguration(std::move(configuration), std::move(text));
    co_return co_await resolving;
}
