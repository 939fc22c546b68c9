#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include "ai/AIConfiguration.h"

// Where a processing run shows itself: a result panel beside the capture's selection or
// beside a pin. The run calls it on the main thread only while the run is current.
class ProcessingSink {
public:
    virtual ~ProcessingSink() = default;

    // The title, the result's accessible name and the copy button's label for the kind of
    // result shown.
    virtual void setPresentation(const QString& title, const QString& resultName, const QString& copyLabel) = 0;
    // The text, the status line and whether the text can be copied.
    virtual void update(const QString& text, const QString& status, bool copyable) = 0;
    // Only the status line; the text is left alone.
    virtual void setStatusLine(const QString& status) = 0;
    // The configuration whose language is the translation target, asking the user when the
    // direction cannot be chosen; throws TaskCancelled when the question is dismissed.
    virtual QCoro::Task<AIConfiguration> resolveTranslationConfiguration(
        AIConfiguration configuration, QString text) = 0;
};
