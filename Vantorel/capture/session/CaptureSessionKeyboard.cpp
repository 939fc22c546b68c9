// The keys of a capture session. A filter on the application sees every key press before
// the focused widget does; the key map decides what a press does and the session does it.
// The presses the session handles go no further.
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
#include "capture/session/CaptureKeyMap.h"
#include "capture/toolbar/CaptureToolbar.h"
#include "platform/ScreenCoordinates.h"

using CaptureCore::Rect;

namespace {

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
    QWidget* responder = firstResponder(target);
    CaptureKeyContext context;
    context.tour = m_tourInteraction;
    context.shortcuts = m_shortcuts;
    context.resultPanelFocused = m_result && target == m_result.data();
    context.textEditorFocused = qobject_cast<AnnotationTextEditor*>(responder) != nullptr;
    context.textViewFocused = isSelectableTextView(responder);
    context.selectionValid = m_selection.isValid();
    context.explainAllowed = m_selection.isValid() && !m_ended && !isSaving() && !m_isConfiguring;
    context.annotationSelected = m_editor.selectedID().has_value();
    context.toolbarReachable = m_toolbar && m_toolbar->isVisible() && m_selection.isValid();
    context.toolbarControlFocused = context.toolbarReachable && m_toolbar->keyboardFocusButton();
    return perform(CaptureKeyMap::command(CaptureKeyPress::from(*event), context));
}

bool CaptureSession::perform(const CaptureKeyCommand& command)
{
    using Kind = CaptureKeyCommand::Kind;
    switch (command.kind) {
    case Kind::passOn:
        return false;
    case Kind::swallow:
        return true;
    case Kind::peelInteraction:
        if (clearInteraction())
            return true;
        [[fallthrough]];
    case Kind::endCapture:
        if (m_savePanel)
            m_savePanel->reject();
        finish(false);
        return true;
    case Kind::pin:
        pinImage();
        return true;
    case Kind::explain:
        m_automaticExplanationPending = false;
        process(ProcessMode::explain);
        return true;
    case Kind::selectDisplayUnderPointer:
        selectDisplayUnderPointer();
        return true;
    case Kind::save:
        saveImage();
        return true;
    case Kind::copy:
        copyImage();
        return true;
    case Kind::undo:
        undo();
        return true;
    case Kind::redo:
        redo();
        return true;
    case Kind::deleteSelectedAnnotation:
        if (!m_editor.removeSelected())
            return false;
        annotationEditFinished();
        return true;
    case Kind::selectTool:
        selectTool(command.tool);
        return true;
    case Kind::nudgeLeft:
        nudge(-1 / nudgeScale(), 0);
        return true;
    case Kind::nudgeRight:
        nudge(1 / nudgeScale(), 0);
        return true;
    case Kind::nudgeDown:
        nudge(0, -1 / nudgeScale());
        return true;
    case Kind::nudgeUp:
        nudge(0, 1 / nudgeScale());
        return true;
    case Kind::focusNextControl:
    case Kind::focusPreviousControl:
        // Past either end the keyboard is back on the selection.
        if (m_toolbar)
            m_toolbar->focusNextControl(command.kind == Kind::focusNextControl);
        return true;
    case Kind::pressFocusedControl:
        return m_toolbar && m_toolbar->pressFocusedControl();
    }
    return false;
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
    if (m_editor.nudgeSelected(dx, dy)) {
        annotationEditFinished();
        return;
    }
    dismissExplanation();
    cancelProcessing();
    m_selection.move(dx, dy, displayBounds());
    m_cachedAnnotationSource.reset();
    redrawOverlays();
    layoutToolbar();
}
