/*
 * Builds a fixed-size flat button from a title, an optional icon and an optional tip, and routes
 * its clicks to the closure given at construction.
 */
#include "widgets/ActionButton.h"

#include <QPointer>

#include "platform/SymbolImage.h"

ActionButton::ActionButton(const QString& title, const std::optional<QString>& symbol,
    const std::optional<QString>& toolTip, std::function<void()> callback, QWidget* parent)
    : QPushButton(parent)
    , m_callback(std::move(callback))
{
    setText(title);
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
    QFont buttonFont = font();
    buttonFont.setPixelSize(kFontPixelSize);
    buttonFont.setWeight(QFont::Medium);
    setFont(buttonFont);
    if (symbol) {
        setIcon(SymbolImage::icon(*symbol, 14));
        setIconSize(QSize(16, 16));
    }
    const QString tip = toolTip.value_or(title);
    setToolTip(tip);
    setAccessibleName(tip);
    const int fitted = sizeHint().width();
    // A hint of 50 gives a width of 64; one of 10 gives 24, which is raised to the minimum of 28.
    setFixedSize(std::max(kMinimumWidthPoints, fitted + kHorizontalPaddingPoints), kHeightPoints);
    connect(this, &QPushButton::clicked, this, &ActionButton::invoke);
}

void ActionButton::invoke()
{
    // The callback may close the panel that owns this button; keep it alive for the call.
    QPointer<ActionButton> guard(this);
    // The local copy keeps the closure's captures valid even if the call destroys this button and
    // its member.
    const std::function<void()> callback = m_callback;
    if (callback)
        callback();
}
