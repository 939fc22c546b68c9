#pragma once

#include <QList>
#include <QPointer>
#include <QSize>
#include <QUuid>
#include <QWidget>

class ActionButton;
class ConversationMaterialView;
class PinWindow;

// The small dark strip of buttons that floats under a pin: copy, save, OCR, translate and AI
// explain (only when the pin offers processing) and collapse. It never takes the keyboard, so a
// click on it leaves the focus where it was; it only builds itself and forwards its buttons to
// the pin, which creates, places, shows and hides it.
class PinToolbar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidthWithProcessingPoints = 204;
    static constexpr int kWidthWithoutProcessingPoints = 108;
    static constexpr int kHeightPoints = 38;
    static constexpr int kButtonInsetPoints = 7;
    static constexpr int kButtonTopPoints = 5;
    static constexpr int kButtonStridePoints = 32;
    static constexpr int kButtonWidthPoints = 30;
    static constexpr int kButtonHeightPoints = 28;
    static constexpr double kButtonTintWhite = 0.72;
    static constexpr int kCopiedFeedbackMs = 1000;

    explicit PinToolbar(PinWindow* pin);

    const QSize& naturalSize() const { return m_naturalSize; }
    PinWindow* pin() const { return m_pin.data(); }
    // The buttons, left to right.
    const QList<ActionButton*>& buttons() const { return m_buttons; }
    ActionButton* copyButton() const { return m_copyButton; }
    // Whether the copy button shows its copied state.
    bool showsCopiedFeedback() const { return m_showsCopied; }

    // Flashes the copy button's copied state for a second after the latest copy.
    void showCopiedFeedback();

private:
    void restoreCopyButton(const QUuid& feedbackID);
    void copy();

    const QSize m_naturalSize;
    const QPointer<PinWindow> m_pin;
    ConversationMaterialView* m_material = nullptr;
    QList<ActionButton*> m_buttons;
    ActionButton* m_copyButton = nullptr;
    QUuid m_copyFeedbackID = QUuid::createUuid();
    bool m_showsCopied = false;
};
