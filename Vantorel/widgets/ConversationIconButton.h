#pragma once

#include <functional>

#include <QAbstractButton>

// A borderless symbol button with a hover and a toggled look and a stored callback, shared
// by the result panel, the conversation panel, answer pins and the pin toolbar.
class ConversationIconButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr qreal kCornerRadiusPoints = 5;
    static constexpr qreal kSymbolPointSize = 13;

    ConversationIconButton(
        const QString& symbol, const QString& label, std::function<void()> action, QWidget* parent = nullptr);

    std::function<void()> callback;

    bool isToggled() const { return m_toggled; }
    void setToggled(bool toggled);
    bool usesImageBackdrop() const { return m_usesImageBackdrop; }
    void setUsesImageBackdrop(bool uses);
    bool isHovered() const { return m_hovered; }

    void setSymbol(const QString& symbol, const QString& label);
    const QString& symbol() const { return m_symbol; }
    // Applies the colours for the current flags.
    void updateAppearance();

    QColor contentTint() const { return m_tint; }
    QColor backgroundColor() const { return m_background; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void nextCheckState() override;

private:
    QString m_symbol;
    bool m_toggled = false;
    bool m_usesImageBackdrop = false;
    bool m_hovered = false;
    QColor m_tint;
    QColor m_background;
};
