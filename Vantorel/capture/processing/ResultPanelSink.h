#pragma once

#include <QPointer>

#include "capture/processing/ProcessingSink.h"

class ResultPanel;

// A processing run's sink that is a result panel; once the panel is gone it shows nothing and
// leaves the translation configuration as it is.
class ResultPanelSink : public ProcessingSink {
public:
    explicit ResultPanelSink(ResultPanel* panel);

    void setPresentation(const QString& title, const QString& resultName, const QString& copyLabel) override;
    void update(const QString& text, const QString& status, bool copyable) override;
    void setStatusLine(const QString& status) override;
    QCoro::Task<AIConfiguration> resolveTranslationConfiguration(AIConfiguration configuration, QString text) override;

private:
    QPointer<ResultPanel> m_panel;
};
