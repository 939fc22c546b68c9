#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "onboarding/PinPracticeSteps.h"
#include "shell/AppLanguage.h"

class QLabel;

// The small panel beside the practised pin that says what to do with it: drag it, then close
// it with a double-click. Clicks pass through it.
class PinPracticeCoachWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 282;
    static constexpr int kHeight = 76;

    explicit PinPracticeCoachWindow(AppLanguage language);

    void configure(PinPracticeSteps::Phase phase);
    QLabel* caption() const { return m_caption; }
    QLabel* cue() const { return m_cue; }
    bool isHintAnimating() const;

private:
    AppLanguage m_language;
    QLabel* m_icon = nullptr;
    QLabel* m_cue = nullptr;
    QLabel* m_caption = nullptr;
    QPointer<QVariantAnimation> m_hint;
};
