#pragma once

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QColor>
#include <QString>

class QPainter;

// The small borderless button of the capture toolbar and its options row. It paints its own
// rounded background for hover, press and selection and calls a stored closure when clicked.
// A labelled button shows a short text (a number); the accent button is the explain button.
// Its selection is its checked state, set only by its owners: a click never toggles it.
class AnnotationControlButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kWidthPoints = 30;
    static constexpr int kHeightPoints = 32;
    static constexpr qreal kDisabledAlpha = 0.32;

    // The one way buttons are made. An empty title makes an icon button; `identifier` becomes
    // the object name; the tooltip is also the accessible name.
    static AnnotationControlButton* make(std::function<void()> callback, const QString& title,
        const QString& identifier, const std::optional<QString>& symbol, const QString& toolTip, bool prominent,
        QWidget* parent = nullptr);

    // Shows the named symbol; an unknown name leaves the button without an image.
    void setSymbol(const QString& name);
    const QString& symbolName() const { return m_symbolName; }
    // Marks the button as one of a set of exclusive choices (a tool, a colour, a size), which
    // screen readers then read as a radio button.
    void showAsChoice();
    // Calls the callback; the button stays alive for the call even if the callback closes its panel.
    void invoke();

    bool isHovered() const { return m_hovered; }
    void setHovered(bool hovered);
    bool isLabeled() const { return m_labeled; }
    bool isAccent() const { return m_accent; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    // The ring of the control the keyboard has reached. The toolbar never takes the keyboard
    // itself, so its owner sets this rather than Qt's focus.
    bool hasFocusRing() const { return m_focusRing; }
    void setFocusRing(bool shown);
    // The opacity the whole button is drawn with: 1 when enabled, 0.32 when disabled, and
    // whatever the tour's dimming sets.
    qreal alphaValue() const { return m_alpha; }
    void setAlphaValue(qreal alpha);
    // The background fill this state paints, transparent for none.
    QColor backgroundColor() const;

    QSize sizeHint() const override;

    // Called when the pointer enters the button or the keyboard's ring reaches it: the user is
    // about to use it.
    std::function<void()> onReached;

protected:
    AnnotationControlButton(std::function<void()> callback, const QString& title, const QString& identifier,
        const std::optional<QString>& symbol, const QString& toolTip, bool prominent, QWidget* parent);

    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void nextCheckState() override;

    // The rounded background; subclasses that draw their own content start with it.
    void paintBackground(QPainter& painter) const;
    // The focus ring, drawn last and never dimmed; nothing without it.
    void paintFocusRing(QPainter& painter) const;
    QColor contentTint() const;

private:
    std::function<void()> m_callback;
    QString m_symbolName;
    bool m_hovered = false;
    const bool m_labeled;
    const bool m_accent;
    bool m_selected = false;
    bool m_focusRing = false;
    qreal m_alpha = 1.0;
};
