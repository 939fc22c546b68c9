#pragma once

#include <QSize>
#include <QWidget>

// The non-activating floating panel at the capture-panel level (27) with a translucent
// rounded backdrop: borderless, on every desktop, shown without taking activation.
class FloatingPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kCornerRadiusPoints = 9;
    static constexpr qreal kBorderWidthPoints = 0.5;

    FloatingPanel(const QString& title, const QSize& size, QWidget* parent = nullptr);

    // Whether the panel may take the keyboard; the capture toolbar refuses it.
    virtual bool canBecomeKey() const { return true; }
    // Shows the panel above its level's other windows without activating it.
    void orderFront();

protected:
    void paintEvent(QPaintEvent* event) override;
};
