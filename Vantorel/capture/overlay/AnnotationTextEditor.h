#pragma once

#include <functional>

#include <QColor>
#include <QTextEdit>

// The plain-text editor in which a text annotation is typed in place on a capture overlay.
// Return commits and Escape cancels (through onFinish); Shift+Return breaks the line. Its
// typing history is its own: Ctrl+Z and Ctrl+Shift+Z undo and redo the typing only, never the
// capture's annotations. While an input method composes text, Return and Escape belong to the
// input method.
//
// It is its own scroll view: transparent, framed by a thin border, with an overlay scroll bar
// that the owner turns on while the text does not fit.
class AnnotationTextEditor : public QTextEdit {
    Q_OBJECT
public:
    explicit AnnotationTextEditor(QWidget* parent = nullptr);
    ~AnnotationTextEditor() override;

    // Called with true to commit and false to cancel; set by the overlay view.
    std::function<void(bool)> onFinish;

    // An input-method composition is in progress.
    bool hasMarkedText() const;
    // Accepts a running composition as typed text.
    void unmarkText();

    void setBorderColor(const QColor& color);
    QColor borderColor() const { return m_borderColor; }

    static constexpr double kBorderWidthPoints = 0.75;
    static constexpr double kBorderCornerRadiusPoints = 2;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The editing command a key press stands for, if it is one the editor handles itself.
    enum class Command { none, commit, cancel, newline, undo, redo, copy, cut, paste, selectAll };
    Command commandFor(const QKeyEvent* event) const;
    void finish(bool commit);

    QColor m_borderColor;
};
