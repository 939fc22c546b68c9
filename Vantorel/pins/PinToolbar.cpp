/*
 * Lays out a fixed row of icon buttons on a material background and binds them to actions on the
 * pin. The set of buttons is settled once, in the constructor, from what the pin can process at
 * that moment. A copy runs from the button through the pin, and showCopiedFeedback then swaps the
 * icon and starts a timer that swaps it back. Pin and toolbar are held weakly throughout, so a
 * late click or timer finds null instead of a dead object.
 */
#include "pins/PinToolbar.h"

#include <QGuiApplication>
#include <QTimer>

#include "capture-core/ProcessMode.h"
#include "widgets/ActionButton.h"
#include "pins/PinWindow.h"
#include "platform/SymbolImage.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"
#include "widgets/ConversationMaterialView.h"

namespace {

constexpr qreal kSymbolPointSize = 14;

QColor buttonTint()
{
    return QColor::fromRgbF(PinToolbar::kButtonTintWhite, PinToolbar::kButtonTintWhite, PinToolbar::kButtonTintWhite);
}

// A processing button's tooltip: the mode's title.
QString modeTitle(ProcessMode mode)
{
    // A string_view need not end in a null character, so the length is passed along with the data.
    const std::string_view raw = ProcessModes::rawValue(mode);
    return localizedText(QString::fromUtf8(raw.data(), qsizetype(raw.size())));
}

}  // namespace

// The widget has no parent, so it is a window of its own and the pin does not own it through Qt.
// Its two widths match six and three buttons: 7 + 5 * 32 + 30 + 7 = 204 and 7 + 2 * 32 + 30 + 7 =
// 108. Adding a button means changing these constants too.
PinToolbar::PinToolbar(PinWindow* pin)
    : QWidget(nullptr)
    , m_naturalSize(
          pin && !pin->canProcessImage() ? kWidthWithoutProcessingPoints : kWidthWithProcessingPoints, kHeightPoints)
    , m_pin(pin)
{
    setWindowTitle(localizedText(QStringLiteral("贴图工具栏")));
    WindowLevel::apply(this, pin ? WindowLevel::level(pin) : WindowLevel::kFloating);
    // Never the key window: a click on a button leaves the keyboard with the pin.
    WindowLevel::setNonActivating(this, true);
    // Showing the toolbar must not activate it either; the setting above concerns clicks.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    // Override-redirect and non-activating windows never become active: tooltips must show anyway.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFocusPolicy(Qt::NoFocus);
    WindowDrag::setMovable(this, false);
    setFixedSize(m_naturalSize);
    // Wherever the pin goes, its toolbar goes too.
    WindowLevel::setOnAllDesktops(this);

    m_material = new ConversationMaterialView(this);
    m_material->setGeometry(QRect(QPoint(0, 0), m_naturalSize));
    m_material->updateLayers();

    struct ButtonDefinition {
        const char* symbol;
        QString toolTip;
        std::function<void()> action;
    };
    const QPointer<PinToolbar> toolbar(this);
    const QPointer<PinWindow> weakPin(pin);
    // Makes the click handler for one mode. It asks canProcessImage again at the click, since the
    // answer may have changed after the buttons were built, and does nothing when no onProcess is
    // set.
    const auto process = [weakPin](ProcessMode mode) {
        return [weakPin, mode] {
            if (!weakPin || !weakPin->canProcessImage())
                return;
            if (weakPin->onProcess)
                weakPin->onProcess(mode);
        };
    };
    // The order here is the order on screen, and copy must stay first: m_copyButton is taken from
    // the front of the list.
    QList<ButtonDefinition> definitions;
    definitions.append({"doc.on.doc", localizedText(QStringLiteral("复制 · Ctrl+C")), [toolbar] {
                            if (toolbar)
                                toolbar->copy();
                        }});
    definitions.append({"square.and.arrow.down", localizedText(QStringLiteral("保存图片… · Ctrl+S")), [weakPin] {
                            if (weakPin)
                                weakPin->presentSavePanel();
                        }});
    if (pin && pin->canProcessImage()) {
        definitions.append({"text.viewfinder", modeTitle(ProcessMode::ocr), process(ProcessMode::ocr)});
        definitions.append({"character.bubble", modeTitle(ProcessMode::translate), process(ProcessMode::translate)});
        definitions.append({"sparkles", modeTitle(ProcessMode::explain), process(ProcessMode::explain)});
    }
    definitions.append({"xmark", localizedText(QStringLiteral("收起工具栏")), [weakPin] {
                            if (!weakPin)
                                return;
                            // The flag is cleared first so that updateToolbar acts on the new
                            // state.
                            weakPin->setToolbarEnabled(false);
                            weakPin->updateToolbar();
                        }});

    for (qsizetype i = 0; i < definitions.size(); ++i) {
        const ButtonDefinition& definition = definitions.at(i);
        auto* button = new ActionButton(
            QString(), std::nullopt, definition.toolTip, definition.action, m_material->contentSurface());
        button->setObjectName(QString::fromLatin1(definition.symbol));
        button->setIcon(SymbolImage::icon(QString::fromLatin1(definition.symbol), kSymbolPointSize, buttonTint()));
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedSize(kButtonWidthPoints, kButtonHeightPoints);
        // Left edges step by the stride: 7, 39, 71 and so on, which leaves 2 points between
        // buttons 30 wide.
        button->move(kButtonInsetPoints + kButtonStridePoints * int(i), kButtonTopPoints);
        button->setAttribute(Qt::WA_AlwaysShowToolTips);
        m_buttons.append(button);
    }
    m_copyButton = m_buttons.isEmpty() ? nullptr : m_buttons.constFirst();
}

void PinToolbar::copy()
{
    if (!m_pin)
        return;
    // The pin's copy command shows the error sheet on the pin, or the feedback here.
    m_pin->copyToGeneralPasteboard();
}

void PinToolbar::showCopiedFeedback()
{
    // A fresh ID makes timers from earlier copies stale. With copies at 0 and 600 ms, the timer at
    // 1000 ms carries the old ID and changes nothing; the one at 1600 ms restores the button.
    m_copyFeedbackID = QUuid::createUuid();
    const QUuid feedbackID = m_copyFeedbackID;
    if (m_copyButton) {
        m_copyButton->setIcon(SymbolImage::icon(QStringLiteral("checkmark"), kSymbolPointSize, buttonTint()));
        m_copyButton->setAccessibleName(localizedText(QStringLiteral("已复制")));
        m_copyButton->setAccessibleDescription(localizedText(QStringLiteral("已复制")));
        m_showsCopied = true;
    }
    const QPointer<PinToolbar> toolbar(this);
    QTimer::singleShot(kCopiedFeedbackMs, this, [toolbar, feedbackID] {
        if (toolbar)
            toolbar->restoreCopyButton(feedbackID);
    });
}

// Puts the copy icon and accessible texts back, but only for the timer of the latest copy.
void PinToolbar::restoreCopyButton(const QUuid& feedbackID)
{
    if (feedbackID != m_copyFeedbackID || !m_copyButton)
        return;
    m_copyButton->setIcon(SymbolImage::icon(QStringLiteral("doc.on.doc"), kSymbolPointSize, buttonTint()));
    m_copyButton->setAccessibleName(localizedText(QStringLiteral("复制 · Ctrl+C")));
    m_copyButton->setAccessibleDescription(localizedText(QStringLiteral("复制")));
    m_showsCopied = false;
}
