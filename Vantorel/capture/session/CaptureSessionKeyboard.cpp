// The keys of a capture session. A filter on the application sees every key press before
// the focused widget does; the presses the session handles go no further.
#include "capture/session/CaptureSession.h"

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>
#include <QWindow>

#include "capture/overlay/AnnotationTextEditor.h"
#include "capture/overlay/OverlayWindow.h"
#include "capture/result-panel/ResultPanel.h"
#include "capture/toolbar/CaptureToolbar.h"
#include "platform/KeyCodeMapping.h"
#include "platform/ScreenCoordinates.h"

using CaptureCore::Rect;

namespace {

// Key codes of the key positions the session reacts to.
namespace Key {
constexpr uint16_t a = 0;
constexpr uint16_t s = 1;
constexpr uint16_t h = 4;
constexpr uint16_t z = 6;
constexpr uint16_t c = 8;
constexpr uint16_t v = 9;
constexpr uint16_t r = 15;
constexpr uint16_t y = 16;
constexpr uint16_t t = 17;
constexpr uint16_t p = 35;
constexpr uint16_t returnKey = 36;
constexpr uint16_t m = 46;
constexpr uint16_t deleteKey = 51;
constexpr uint16_t escape = 53;
constexpr uint16_t keypadEnter = 76;
constexpr uint16_t forwardDelete = 117;
constexpr uint16_t left = 123;
constexpr uint16_t right = 124;
constexpr uint16_t down = 125;
constexpr uint16_t up = 126;
}  // namespace Key

std::optional<AnnotationTool> toolForKey(uint16_t keyCode)
{
    switch (keyCode) {
    case Key::r:
        return AnnotationTool::rectangle;
    case Key::a:
        return AnnotationTool::arrow;
    case Key::p:
        return AnnotationTool::pen;
    case Key::h:
        return AnnotationTool::highlighter;
    case Key::t:
        return AnnotationTool::text;
    case Key::m:
        return AnnotationTool::mosaic;
    default:
        return std::nullopt;
    }
}

// The widget that has the keyboard inside `window`.
QWidget* firstResponder(QWidget* window)
{
    if (!window)
        return nullptr;
    QWidget* focus = window->focusWidget();
    if (!focus && QApplication::focusWidget() && QApplication::focusWidget()->window() == window)
        focus = QApplication::focusWidget();
    // A widget that was hidden (a closed editor awaiting deletion) no longer takes keys.
    return focus && focus->window() == window && focus->isVisible() ? focus : nullptr;
}

bool isSelectableTextView(QWidget* widget)
{
    Qt::TextInteractionFlags flags;
    if (auto* text = qobject_cast<QTextEdit*>(widget))
        flags = text->textInteractionFlags();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
        flags = plain->textInteractionFlags();
    else
        return false;
    return flags.testFlag(Qt::TextSelectableByMouse) || flags.testFlag(Qt::TextSelectableByKeyboard)
        || flags.testFlag(Qt::TextEditable);
}

// The top-level widget a key event was sent to: a widget's window, or the widget of a
// native window (key presses reach the window before its focus widget).
QWidget* windowOfReceiver(QObject* receiver)
{
    if (!receiver)
        return nullptr;
    if (receiver->isWidgetType())
        return static_cast<QWidget*>(receiver)->window();
    if (auto* window = qobject_cast<QWindow*>(receiver)) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->windowHandle() == window)
                return widget;
        }
    }
    return nullptr;
}

// Passes each key press of the application to its session first. A press that is not
// handled has no effect on the session, so seeing it again while it travels from the native
// window to the focus widget and up its parents changes nothing.
class CaptureKeyMonitor : public QObject {
public:
    explicit CaptureKeyMonitor(CaptureSession* session)
        : m_session(session)
    { }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        if (!m_session || m_session->ended() || m_session->isSaving() || m_session->isConfiguring())
            return false;
        return m_session->handleKeyDown(static_cast<QKeyEvent*>(event), windowOfReceiver(watched));
    }

private:
    QPointer<CaptureSession> m_session;
};

}  // namespace

void CaptureSession::installKeyMonitor()
{
    if (m_keyMonitor || !qApp)
        return;
    auto* monitor = new CaptureKeyMonitor(this);
    qApp->installEventFilter(monitor);
    m_keyMonitor = monitor;
}

void CaptureSession::removeKeyMonitor()
{
    if (!m_keyMonitor)
        return;
    if (qApp)
        qApp->removeEventFilter(m_keyMonitor);
    // It may be the object whose filter is running right now.
    m_keyMonitor->deleteLater();
    m_keyMonitor = nullptr;
}

QWidget* CaptureSession::eventWindow(QWidget* window) const
{
    return window ? window->window() : QApplication::activeWindow();
}

bool CaptureSession::isSessionEvent(QWidget* window) const
{
    QWidget* target = eventWindow(window);
    if (!target)
        return false;
    if (m_toolbar && target == m_toolbar.data())
        return true;
    if (m_result && target == m_result.data())
        return true;
    for (const QPointer<OverlayWindow>& overlay : m_overlays) {
        if (overlay && target == overlay.data())
            return true;
    }
    return false;
}

double CaptureSession::nudgeScale() const
{
    double scale = 0;
    for (const CaptureCore::DisplaySnapshot& snapshot : m_snapshots) {
        if (snapshot.frame().intersects(m_selection.rect()))
            scale = std::max(scale, snapshot.scale());
    }
    return scale > 0 ? scale : 1;
}

bool CaptureSession::handleKeyDown(QKeyEvent* event, QWidget* window)
{
    if (!event || !isSessionEvent(window))
        return false;
    QWidget* target = eventWindow(window);
    const bool inResultPanel = m_result && target == m_result.data();
    const std::optional<KeyCodeMapping::KeyStroke> stroke = KeyCodeMapping::keyStroke(*event);
    const uint16_t keyCode = stroke ? stroke->keyCode : uint16_t(0xFFFF);
    const uint64_t modifiers = stroke ? (stroke->modifierBits & KeyCodeMapping::kComparedModifierMask) : 0;
    const bool command = modifiers & KeyCodeMapping::kCommandBit;
    const bool explainAllowed = m_selection.isValid() && !m_ended && !m_isSaving && !m_isConfiguring;

    if (m_tourInteraction) {
        // Quitting and closing stay possible during the tour.
        const int latinKey = KeyCodeMapping::shortcutKey(*event);
        if (command && (latinKey == Qt::Key_Q || latinKey == Qt::Key_W))
            return false;
        if (stroke && keyCode == Key::escape) {
            if (m_savePanel)
                m_savePanel->reject();
            finish(false);
            return true;
        }
        if (m_tourInteraction->kind == CaptureTourInteraction::Kind::processing
            && m_tourInteraction->mode == ProcessMode::explain && m_shortcuts.explain.matches(*event)) {
            if (!explainAllowed)
                return false;
            m_automaticExplanationPending = false;
            process(ProcessMode::explain);
            return true;
        }
        if (m_tourInteraction->kind == CaptureTourInteraction::Kind::pin && m_shortcuts.pin.matches(*event)) {
            pinImage();
            return true;
        }
        // The panel being read keeps its keys; every other key is held back.
        return !inResultPanel;
    }

    if (inResultPanel)
        return false;
    QWidget* responder = firstResponder(target);
    // The overlay's text editor handles its own keys, Esc included.
    if (qobject_cast<AnnotationTextEditor*>(responder))
        return false;
    if (!stroke)
        return false;

    if (keyCode == Key::escape) {
        if (clearInteraction())
            return true;
        if (m_savePanel)
            m_savePanel->reject();
        finish(false);
        return true;
    }

    const bool inTextView = isSelectableTextView(responder);
    if (!inTextView && m_shortcuts.pin.matches(*event)) {
        pinImage();
        return true;
    }
    if (!inTextView && m_shortcuts.explain.matches(*event)) {
        if (!explainAllowed)
            return false;
        m_automaticExplanationPending = false;
        process(ProcessMode::explain);
        return true;
    }

    if (command) {
        const uint64_t shiftCommand = KeyCodeMapping::kShiftBit | KeyCodeMapping::kCommandBit;
        if (modifiers == KeyCodeMapping::kCommandBit) {
            switch (keyCode) {
            case Key::a:
                if (inTextView)
                    return false;
                selectDisplayUnderPointer();
                return true;
            case Key::s:
                saveImage();
                return true;
            case Key::z:
                if (inTextView)
                    return false;
                undo();
                return true;
            case Key::c:
                if (inTextView)
                    return false;
                copyImage();
                return true;
            case Key::y:
                if (inTextView)
                    return false;
                redo();
                return true;
            default:
                return false;
            }
        }
        if (modifiers == shiftCommand && keyCode == Key::z && !inTextView) {
            redo();
            return true;
        }
        return false;
    }

    if (inTextView)
        return false;

    switch (keyCode) {
    case Key::returnKey:
    case Key::keypadEnter:
        copyImage();
        return true;
    case Key::deleteKey:
    case Key::forwardDelete:
        if (!m_selectedAnnotationID)
            return false;
        m_annotationDocument.remove(*m_selectedAnnotationID);
        m_selectedAnnotationID.reset();
        annotationEditFinished();
        return true;
    default:
        break;
    }

    const bool controlOrOption = modifiers & (KeyCodeMapping::kControlBit | KeyCodeMapping::kOptionBit);
    if (m_selection.isValid() && !controlOrOption) {
        if (keyCode == Key::v) {
            selectTool(std::nullopt);
            return true;
        }
        if (const std::optional<AnnotationTool> tool = toolForKey(keyCode)) {
            selectTool(tool);
            return true;
        }
    }

    const double step = 1 / nudgeScale();
    switch (keyCode) {
    case Key::left:
        nudge(-step, 0);
        return true;
    case Key::right:
        nudge(step, 0);
        return true;
    case Key::down:
        nudge(0, -step);
        return true;
    case Key::up:
        nudge(0, step);
        return true;
    default:
        return false;
    }
}

void CaptureSession::selectDisplayUnderPointer()
{
    const CaptureCore::Point mouse = ScreenCoordinates::current().toModel(QPointF(QCursor::pos()));
    for (const CaptureCore::DisplaySnapshot& snapshot : m_snapshots) {
        if (!snapshot.frame().contains(mouse))
            continue;
        dismissExplanation();
        cancelProcessing();
        m_selection.set(snapshot.frame());
        m_cachedAnnotationSource.reset();
        redrawOverlays();
        layoutToolbar();
        countCapture();
        return;
    }
}

void CaptureSession::nudge(double dx, double dy)
{
    if (m_selectedAnnotationID) {
        for (const CaptureAnnotation& annotation : m_annotationDocument.annotations()) {
            if (annotation.id != *m_selectedAnnotationID)
                continue;
            const CaptureAnnotation moved = annotation.translated(dx, dy);
            m_annotationDocument.replace(moved);
            annotationEditFinished();
            return;
        }
    }
    dismissExplanation();
    cancelProcessing();
    m_selection.move(dx, dy, displayBounds());
    m_cachedAnnotationSource.reset();
    redrawOverlays();
    layoutToolbar();
}
