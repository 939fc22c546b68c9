// What a capture session produces: the rendered selection, copy, save and pin, the hand-off
// of text processing and explanations, the attached explanation panel, and the suspension of
// the session's windows while a save dialog or a settings-like window is open.
#include "capture/result-panel/ProcessModeLabels.h"
#include "capture/session/CaptureSession.h"

#include <exception>
#include <utility>
#include <variant>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLocale>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "capture-core/SnapshotComposer.h"
#include "capture-core/SnapshotError.h"
#include "capture/annotations/AnnotationRenderer.h"
#include "widgets/PanelSelectableTextView.h"
#include "capture/display/DisplayCapture.h"
#include "capture/display/PngFileWriter.h"
#include "capture/overlay/OverlayWindow.h"
#include "capture/result-panel/ResultPanel.h"
#include "widgets/window-snap/SelectionResultSnapController.h"
#include "capture/toolbar/CaptureToolbar.h"
#include "platform/CaptureImageBridge.h"
#include "platform/MemoryTuning.h"
#include "platform/PlatformError.h"
#include "platform/WindowLevel.h"
#include "shell/ImageSaveLocation.h"
#include "shell/LocalizedText.h"
#include "shell/PngFileName.h"
#include "shell/UserFacingError.h"
#include "widgets/ConversationIconButton.h"
#include "widgets/PngSaveDialog.h"

namespace {

// The save dialog's proposed name carries the date with ASCII digits whatever the user's
// locale, so the name stays a plain, sortable file name.
constexpr const char* kSaveNameDateFormat = "yyyy-MM-dd HH.mm.ss";

// Titles the panel and names its text view and copy button for the kind of result it shows.
void labelResultPanel(ResultPanel* panel, ProcessMode mode)
{
    if (!panel)
        return;
    const QString title = localizedText(ProcessModeLabels::titleSource(mode));
    const QString copyLabel = localizedText(ProcessModeLabels::copyLabelSource(mode));
    panel->setWindowTitle(title);
    if (panel->textView())
        panel->textView()->setAccessibleName(localizedText(ProcessModeLabels::resultNameSource(mode)));
    if (panel->copyButton()) {
        panel->copyButton()->setAccessibleName(copyLabel);
        panel->copyButton()->setToolTip(copyLabel);
    }
}

// Accepts whatever exception was caught: bridgedPlatformError() turns it into a platform error
// first, so the panel shows localizedDescription() and not the raw what() text.
QString describe(const std::exception& error)
{
    return bridgedPlatformError(error).localizedDescription();
}

}  // namespace

// ---- The image -------------------------------------------------------------------------

QImage CaptureSession::renderImage()
{
    // Editing ends before the annotations are read below, so text still being typed is part of the
    // picture. Text that does not fit stops the rendering with an exception, which callers have to
    // be ready for.
    if (!endAllTextEditing())
        throw UserFacingError::localized(QStringLiteral("文字超出选区，请减小字号或减少文字。"));
    if (m_editor.drag())
        endAnnotationDrag();
    // The renderer gets the rectangle that came with the composition, not m_selection.rect(), so
    // annotations are placed against the area the image really covers.
    const auto [image, rect] = composedSource();
    const CaptureCore::Image rendered = AnnotationRenderer::render(
        CaptureImageBridge::toCaptureImage(image), m_editor.document().annotations(), rect);
    return CaptureImageBridge::toQImage(rendered);
}

// Composes the selection from the display snapshots and keeps the last result. The selection is
// the cache's sole key: moving it by any amount composes anew, while a change to m_snapshots would
// go unnoticed here.
std::pair<QImage, CaptureCore::Rect> CaptureSession::composedSource()
{
    const CaptureCore::Rect selection = m_selection.rect();
    if (m_cachedAnnotationSource && m_cachedAnnotationSource->selection == selection)
        return {m_cachedAnnotationSource->image, m_cachedAnnotationSource->rect};
    const CaptureCore::SnapshotComposer::Composition composition = CaptureCore::SnapshotComposer::compose(
        selection, m_snapshots);
    const QImage image = CaptureImageBridge::toQImage(composition.image);
    m_cachedAnnotationSource = CachedSource {selection, image, composition.rect};
    return {image, composition.rect};
}

// ---- Errors in the result panel ----------------------------------------------------------

void CaptureSession::showError(const std::exception& error)
{
    showError(describe(error));
}

// The mode becomes ocr whatever failed, so that m_mode agrees with the labels given to the panel.
// Without a panel the message is not shown, but the toolbar is still laid out.
void CaptureSession::showError(const QString& message)
{
    m_mode = ProcessMode::ocr;
    if (m_result) {
        // A panel already on screen is not prepared again; its text is just replaced.
        if (!m_result->isVisible())
            m_result->prepareForNewResult();
        labelResultPanel(m_result, ProcessMode::ocr);
        m_result->update(message, localizedText(QStringLiteral("操作未完成")), false);
    }
    layoutToolbar();
}

// ---- Outputs ---------------------------------------------------------------------------

void CaptureSession::copyImage()
{
    // Copying and saving are refused during a whole tour, unlike pinning, which the tour's pin
    // step lets through.
    if (m_tourInteraction || !m_selection.isValid() || m_ended || isSaving())
        return;
    startOutput(ResultKind::copy);
}

void CaptureSession::saveImage()
{
    if (m_tourInteraction || !m_selection.isValid() || m_ended || isSaving())
        return;
    startOutput(ResultKind::save);
}

// First part of a save: the dialog opens here, finishSaving() takes its answer, and
// writeSavedFile() writes the bytes and ends or resumes the session.
void CaptureSession::openSavePanel(const QByteArray& png)
{
    // The time is written with dots, 14:07:09 as "14.07.09", because a colon is not allowed in a
    // Windows file name.
    const QString date = QLocale::c().toString(QDateTime::currentDateTime(), QLatin1String(kSaveNameDateFormat));
    auto* panel = PngSaveDialog::make(
        localizedText(QStringLiteral("保存截图")), localizedText(QStringLiteral("截图 %@.png"), {date}));

    m_savePanel = panel;
    // Kept here rather than in the dialog's handler, whose release would free it on this thread.
    m_savePng = png;
    // Set before the windows go and the dialog appears. A cancelled dialog clears it in
    // finishSaving(); an accepted one leaves it set until the write has ended.
    m_isSaving = true;
    suspend(true);

    // Guarded pointers, because the session or the dialog may be gone when the handler runs. A
    // dialog that is gone leaves the path empty, which finishSaving() treats like a cancel.
    const QPointer<CaptureSession> session(this);
    const QPointer<PngSaveDialog> weakPanel(panel);
    connect(panel, &QDialog::finished, this, [session, weakPanel](int response) {
        if (!session)
            return;
        QString path;
        if (response == QDialog::Accepted && weakPanel)
            path = weakPanel->pngPath();
        session->finishSaving(response == QDialog::Accepted, path);
    });
    // Modeless: the capture's windows are out of the way while it is open.
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void CaptureSession::finishSaving(bool accepted, const QString& path)
{
    m_savePanel = nullptr;
    // The member is emptied on both paths: the bytes go either to a worker to be released or to
    // the file writer.
    QByteArray png = std::exchange(m_savePng, QByteArray());
    // An accepted dialog without a path counts as cancelled. The windows come back unless the
    // capture has ended, in which case they must stay away.
    if (m_ended || !accepted || path.isEmpty()) {
        MemoryTuning::releaseOnWorker(std::move(png));
        m_isSaving = false;
        if (!m_ended)
            resumeFromSuspension();
        return;
    }
    // Still saving, with the windows out of sight, until the file is written.
    writeSavedFile(QPointer<CaptureSession>(this), pngFilePath(path), std::move(png), m_outputID);
}

// The arguments are taken by value because they must outlive the caller while the coroutine is
// suspended. `run` is the output ID at the start of the write, compared afterwards to see whether
// the run is still the current one.
QCoro::Task<> CaptureSession::writeSavedFile(QPointer<CaptureSession> session, QString path, QByteArray png, QUuid run)
{
    auto writing = PngFileWriter::write(path, std::move(png));
    // An empty optional means the file was written; otherwise it holds the failure text. The
    // session may have been destroyed during the wait, so it is checked before anything of it is
    // touched.
    const std::optional<QString> failure = co_await writing;
    if (!session)
        co_return;
    session->m_isSaving = false;
    // A capture that ended meanwhile (quit, a new capture) has nothing to close or come back to.
    if (session->m_ended)
        co_return;
    // A run superseded meanwhile gives the capture back as it now is.
    if (session->m_outputID != run) {
        // cancelProcessing() is one way to get here, as it renews m_outputID. Neither a failure
        // nor the saved location is reported for such a run.
        session->resumeFromSuspension();
        co_return;
    }
    if (failure) {
        // The windows return before the error is shown: suspend() had ordered the result panel
        // out, and resuming first puts the message over a capture that is visible again.
        session->resumeFromSuspension();
        session->showError(PlatformError(PlatformError::kCocoaDomain, 512, *failure));
        co_return;
    }
    // Reached by a successful write of the current run alone, so a failed save never changes the
    // remembered location.
    ImageSaveLocation::shared().rememberSavedFile(QUrl::fromLocalFile(path));
    session->finish(false);
}

void CaptureSession::pinImage()
{
    const bool tourAllows = !m_tourInteraction || m_tourInteraction->kind == CaptureTourInteraction::Kind::pin;
    if (!tourAllows || !m_selection.isValid() || m_ended || isSaving())
        return;
    startOutput(ResultKind::pin);
}

// ---- Processing and explanation ----------------------------------------------------------

// Building the program's first save dialog holds the interface thread for tens of
// milliseconds; done while the pointer rests on Save, it is off the path from the click to the
// shown dialog, which then only encodes the picture.
void CaptureSession::saveActionReached()
{
    if (m_started && !m_ended && m_selection.isValid() && !isSaving())
        PngSaveDialog::prepareAhead();
}

void CaptureSession::textActionReached(ProcessMode)
{
    // The mode is ignored: reaching one text action has the same effect as reaching another.
    if (m_started && !m_ended && m_selection.isValid() && onTextWanted)
        onTextWanted();
}

// Starts a run in one of two ways. An explanation with a handler set goes straight to
// deliverResult(); other modes, and an explanation without a handler, first clear the former
// result and show progress in the result panel.
void CaptureSession::process(ProcessMode mode)
{
    // A tour step lets through its own mode alone: in a step for ocr, a click on explain does
    // nothing.
    if (m_tourInteraction) {
        const bool allowed = m_tourInteraction->kind == CaptureTourInteraction::Kind::processing
            && m_tourInteraction->mode == mode;
        if (!allowed)
            return;
    }
    if (!m_selection.isValid() || m_ended || isSaving() || m_isConfiguring)
        return;

    if (mode == ProcessMode::explain) {
        // This run takes the place of an explanation still waiting for a selection, which would
        // otherwise be started a second time.
        m_automaticExplanationPending = false;
        if (onExplain) {
            if (!endEditingForRender()) {
                // No new run has begun yet, so the failure is reported under the ID that is still
                // current.
                resultFailed({ResultKind::explanation, m_recognitionID, mode},
                    localizedText(QStringLiteral("文字超出选区，请减小字号或减少文字。")));
                return;
            }
            m_recognitionID = QUuid::createUuid();
            deliverResult(QPointer<CaptureSession>(this), {ResultKind::explanation, m_recognitionID, mode});
            return;
        }
    }

    // Must come before m_mode is set below: dismissExplanation() reads the old mode to decide
    // whether an explanation was showing and onTextProcessing has to be called.
    dismissExplanation();
    if (m_processingTask)
        m_processingTask->cancel();
    if (m_resultPairing)
        m_resultPairing->invalidate();
    m_resultPairing.reset();

    // Text being edited becomes an annotation first (which drops any result shown); what does
    // not fit fails the run here.
    if (!endEditingForRender()) {
        // Renewed for a failure too, so that an earlier run cannot write over the message. The
        // tour then hears a start followed by the unsuccessful finish that showProcessingFailure()
        // sends.
        m_recognitionID = QUuid::createUuid();
        sendTourEvent(CaptureTourEvent::processingStarted(mode));
        showProcessingFailure(mode, localizedText(QStringLiteral("文字超出选区，请减小字号或减少文字。")));
        return;
    }
    // Renewed before rendering, so that a run still in flight can no longer show anything
    // over a rendering failure.
    m_recognitionID = QUuid::createUuid();
    // The request carries this copy. Should something called below renew the member, by cancelling
    // for example, the two differ and the request is recognisably old.
    const QUuid requestID = m_recognitionID;

    m_mode = mode;
    if (m_toolbar)
        m_toolbar->highlightMode(mode);
    if (m_result) {
        m_result->prepareForNewResult();
        labelResultPanel(m_result, mode);
        m_result->update(localizedText(QStringLiteral("正在识别当前截图中的文字…")),
            localizedText(QStringLiteral("本机提取文字")), false);
    }
    layoutToolbar();
    sendTourEvent(CaptureTourEvent::processingStarted(mode));

    // The former token was cancelled above, so the new run needs one of its own.
    m_processingTask = CancellationToken();
    deliverResult(QPointer<CaptureSession>(this), {ResultKind::textProcessing, requestID, mode});
}

void CaptureSession::showProcessingFailure(ProcessMode mode, const QString& message)
{
    m_mode = mode;
    if (m_toolbar)
        m_toolbar->highlightMode(mode);
    if (m_result) {
        labelResultPanel(m_result, mode);
        m_result->update(message, localizedText(QStringLiteral("可从截图工具栏重试")), false);
    }
    layoutToolbar();
    sendTourEvent(CaptureTourEvent::processingFinished(mode, false));
}

// `png` serves as the key that tells whether the picture has changed; `image` is what the handler
// receives.
void CaptureSession::explain(const QImage& image, const QByteArray& png)
{
    // Only now is the explanation really on its way.
    sendTourEvent(CaptureTourEvent::explainStarted());
    // Must precede the next lines, because it clears both the mode and the toolbar highlight that
    // they set.
    cancelProcessing();
    m_mode = ProcessMode::explain;
    if (m_toolbar)
        m_toolbar->highlightMode(ProcessMode::explain);
    const CaptureCore::Rect rect = m_selection.rect();
    // Compared byte for byte. Asking twice about an unchanged picture reopens the explanation; one
    // more visible annotation gives other bytes and so a new explanation.
    if (m_hasExplanation && m_lastExplanationPNG && *m_lastExplanationPNG == png && onExplainReopen) {
        onExplainReopen(rect);
        return;
    }
    m_hasExplanation = true;
    m_lastExplanationPNG = png;
    if (onExplain)
        onExplain(image, rect);
}

// True means the request was taken, not that an explanation has started: without a valid selection
// it is merely noted as pending, and process() may still turn it down during a tour.
bool CaptureSession::requestExplanation()
{
    if (m_ended || isSaving() || m_isConfiguring)
        return false;
    if (!m_selection.isValid()) {
        m_automaticExplanationPending = true;
        return true;
    }
    m_automaticExplanationPending = false;
    process(ProcessMode::explain);
    return true;
}

void CaptureSession::cancelProcessing()
{
    if (m_processingTask)
        m_processingTask->cancel();
    // Both IDs are renewed, so outputs under way become outdated along with recognitions;
    // writeSavedFile() compares the second one after its wait.
    m_recognitionID = QUuid::createUuid();
    m_outputID = QUuid::createUuid();
    if (m_resultPairing)
        m_resultPairing->invalidate();
    m_resultPairing.reset();
    m_mode.reset();
    if (m_result)
        m_result->orderOut();
    if (m_toolbar)
        m_toolbar->highlightMode(std::nullopt);
}

void CaptureSession::dismissExplanation()
{
    // Read before the panel is hidden, since isVisible() would be false afterwards and
    // onTextProcessing might not be called.
    const bool shown = m_mode == ProcessMode::explain || (m_explanationPanel && m_explanationPanel->isVisible());
    if (m_explanationPairing)
        m_explanationPairing->invalidate();
    m_explanationPairing.reset();
    if (m_explanationPanel)
        m_explanationPanel->hide();
    // Otherwise resumeFromSuspension() would bring back a panel that has been dismissed.
    m_restoreExplanationAfterSuspension = false;
    if (shown && onTextProcessing)
        onTextProcessing();
}

// Also called by resumeFromSuspension() with the panel already attached, to restore its level and
// pairing. The old pairing is always dropped first, so at most one exists.
void CaptureSession::attachExplanationPanel(QWidget* panel)
{
    if (m_explanationPairing)
        m_explanationPairing->invalidate();
    m_explanationPairing.reset();
    // A panel being replaced goes back to the floating level and does not stay among the capture's
    // windows.
    if (m_explanationPanel && m_explanationPanel != panel)
        WindowLevel::apply(m_explanationPanel, WindowLevel::kFloating);
    if (!panel)
        return;
    if (m_ended) {
        WindowLevel::apply(panel, WindowLevel::kFloating);
        return;
    }
    m_explanationPanel = panel;
    WindowLevel::apply(panel, WindowLevel::kCapturePanel);
    m_explanationPairing = makePairing(panel);
}

// ---- Focus and suspension ------------------------------------------------------------------

void CaptureSession::focusOverlayAtSelection()
{
    if (m_overlays.isEmpty())
        return;
    const CaptureCore::Rect rect = m_selection.rect();
    const CaptureCore::Point centre {rect.midX(), rect.midY()};
    OverlayWindow* target = m_overlays.first();
    // Overlay i belongs to snapshot i, and the shorter list bounds the search. With displays
    // spanning x 0 to 1920 and 1920 to 3840, a selection from 1800 to 2200 has its centre at 2000
    // and picks the second. If no frame holds the centre, the first overlay is kept.
    for (qsizetype i = 0; i < m_overlays.size() && i < qsizetype(m_snapshots.size()); ++i) {
        if (m_overlays[i] && m_snapshots[size_t(i)].frame().contains(centre)) {
            target = m_overlays[i];
            break;
        }
    }
    if (target)
        target->makeKey();
}

void CaptureSession::suspend(bool hidingExplanation)
{
    // Read before anything is hidden, as hiding moves the activation elsewhere. A window is
    // remembered if it is the explanation panel, the result panel or an overlay; another active
    // window is not brought forward on return.
    QWidget* key = QApplication::activeWindow();
    m_suspendedKeyWindow = nullptr;
    if (key) {
        bool ours = key == m_explanationPanel.data();
        ours = ours || key == static_cast<QWidget*>(m_result.data());
        for (const QPointer<OverlayWindow>& overlay : std::as_const(m_overlays))
            ours = ours || key == static_cast<QWidget*>(overlay.data());
        if (ours)
            m_suspendedKeyWindow = key;
    }
    // Has to be worked out before the hide at the end, which would make the panel look as if it
    // had not been open.
    m_restoreExplanationAfterSuspension = hidingExplanation && m_explanationPanel && m_explanationPanel->isVisible();

    for (const QPointer<OverlayWindow>& overlay : std::as_const(m_overlays)) {
        if (overlay)
            overlay->hide();
    }
    orderToolbarOut();
    if (m_result)
        m_result->orderOut();
    if (hidingExplanation && m_explanationPanel)
        m_explanationPanel->hide();
}

bool CaptureSession::beginConfiguring()
{
    if (m_ended || isSaving() || m_isConfiguring)
        return false;
    m_isConfiguring = true;
    // The explanation stays open here but drops to the floating level, out of the capture's own
    // level while the other window is in use.
    suspend(false);
    if (m_explanationPanel)
        WindowLevel::apply(m_explanationPanel, WindowLevel::kFloating);
    return true;
}

// Undoes suspend(). The overlays come forward first and the remembered window last, so that the
// overlays do not end up covering it.
void CaptureSession::resumeFromSuspension()
{
    const QPointer<QWidget> remembered = m_suspendedKeyWindow;
    m_suspendedKeyWindow = nullptr;

    for (const QPointer<OverlayWindow>& overlay : std::as_const(m_overlays)) {
        if (overlay)
            WindowLevel::orderFront(overlay);
    }
    layoutToolbar();

    if (m_restoreExplanationAfterSuspension && m_explanationPanel)
        WindowLevel::orderFront(m_explanationPanel);
    // Covers both kinds of suspension: a panel just shown again after saving, and one that stayed
    // visible at the floating level during configuring. Attaching it again restores its capture
    // level and pairing.
    if (m_explanationPanel && m_explanationPanel->isVisible())
        attachExplanationPanel(m_explanationPanel);
    m_restoreExplanationAfterSuspension = false;

    // A remembered window that is still hidden is not forced back; the first overlay then takes
    // the keyboard instead.
    if (remembered && remembered->isVisible()) {
        WindowLevel::orderFront(remembered);
        // An overlay takes the keyboard through its own makeKey(); the panels go through
        // WindowLevel.
        if (auto* overlay = qobject_cast<OverlayWindow*>(remembered.data())) {
            overlay->makeKey();
            return;
        }
        WindowLevel::makeKey(remembered);
        return;
    }
    if (!m_overlays.isEmpty() && m_overlays.first()) {
        WindowLevel::orderFront(m_overlays.first());
        m_overlays.first()->makeKey();
    }
}
