#pragma once

#include <functional>

#include <QTextEdit>

// The multi-line question field: Return (or keypad Enter) submits, Shift+Return inserts a
// line break, and Return while an input method composes is left to the input method.
class ConversationComposer : public QTextEdit {
    Q_OBJECT
public:
    explicit ConversationComposer(QWidget* parent = nullptr);

    std::function<void()> onSubmit;

    // Whether an input method is composing (marked text is shown).
    bool hasMarkedText() const { return !m_preedit.isEmpty(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    QString m_preedit;
};
