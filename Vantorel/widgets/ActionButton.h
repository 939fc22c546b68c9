#pragma once

#include <functional>
#include <optional>

#include <QPushButton>

// A flat push button with an optional symbol icon that calls a stored closure; most panels
// build their buttons with it.
class ActionButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr int kMinimumWidthPoints = 28;
    static constexpr int kHorizontalPaddingPoints = 14;
    static constexpr int kHeightPoints = 32;
    static constexpr int kFontPixelSize = 12;

    ActionButton(const QString& title, const std::optional<QString>& symbol, const std::optional<QString>& toolTip,
        std::function<void()> callback, QWidget* parent = nullptr);

    const std::function<void()>& callback() const { return m_callback; }
    void invoke();

private:
    std::function<void()> m_callback;
};
