#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

// The frame over the guide's practice card: a faint outline and four corner marks that pulse
// gently to draw the eye. Clicks go through it.
class GuidePracticeHighlightView : public QWidget {
    Q_OBJECT
public:
    explicit GuidePracticeHighlightView(QWidget* parent = nullptr);

    // Restarts the corner marks' pulse (none while hidden or with reduced motion).
    void updateAttention();
    void stopAttention();
    bool isPulsing() const;
    double cornerOpacity() const { return m_cornerOpacity; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QVariantAnimation> m_attention;
    double m_cornerOpacity = 1;
};
