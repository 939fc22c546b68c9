#pragma once

#include <QColor>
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

    qreal cornerRadius() const { return m_cornerRadius; }
    const QColor& borderColor() const { return m_borderColor; }

protected:
    // Subclasses may round the backdrop differently and give its border another colour.
    void setBackdrop(qreal cornerRadius, const QColor& borderColor);
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_cornerRadius = kCornerRadiusPoints;
    QColor m_borderColor;
};
