#pragma once

#include <functional>

#include <QWidget>

// One dimmed rectangle of the spotlight tour: translucent black that swallows clicks. Shown
// only where the desktop composites windows; otherwise the tour leaves the screens undimmed.
class SpotlightScrimWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDefaultAlpha = 0.56;

    SpotlightScrimWindow();

    void setScrimAlpha(double alpha);
    double scrimAlpha() const { return m_alpha; }

    // A left or right press on the scrim; the press goes no further.
    std::function<void()> onBlockedClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    double m_alpha = kDefaultAlpha;
};
