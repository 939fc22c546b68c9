// What a capture session produces. Only the pieces the pointer, editing and key handling
// rely on have their bodies yet (the composed source, rendering, cancelling and dismissing);
// the outputs, the explanation hand-off and the suspension do nothing until they are built.
#include "CaptureSession.h"

#include <QFileDialog>

#include "AIError.h"
#include "AnnotationRenderer.h"
#include "CaptureImageBridge.h"
#include "CaptureToolbar.h"
#include "LocalizedText.h"
#include "SelectionResultSnapController.h"
#include "SnapshotComposer.h"
#include "WindowLevel.h"
#if __has_include("ResultPanel.h")
#include "ResultPanel.h"
#define VANTOREL_SESSION_HAS_RESULT_PANEL 1
#endif

// Open text editing and any unfinished annotation drag are ended first, so that the annotations
// read from the document include them. Throws AIError when text editing cannot be ended, and lets
// a SnapshotError from composing pass through.
QImage CaptureSession::renderImage()
{
    if (!endAllTextEditing())
        throw AIError::localized(QStringLiteral("文字超出选区，请减小字号或减少文字。"));
    if (m_annotationDrag)
        endAnnotationDrag();
    const auto [image, rect] = composedSource();
    const CaptureCore::Image rendered = AnnotationRenderer::render(
        CaptureImageBridge::toCaptureImage(image), m_annotationDocument.annotations(), rect);
    return CaptureImageBridge::toQImage(rendered);
}

// Returns the unannotated image with the rectangle it really covers, which rendering needs instead
// of the selection.
std::pair<QImage, CaptureCore::Rect> CaptureSession::composedSource()
{
    const CaptureCore::Rect selection = m_selection.rect();
    // Only the selection is compared, so a cached entry is valid just as long as m_snapshots stays
    // unchanged.
    if (m_cachedAnnotationSource && m_cachedAnnotationSource->selection == selection)
        return { m_cachedAnnotationSource->image, m_cachedAnnotationSource->rect };
    const CaptureCore::SnapshotComposer::Composition composition
        = CaptureCore::SnapshotComposer::compose(selection, m_snapshots);
    const QImage image = CaptureImageBridge::toQImage(composition.image);
    // Stored only after composing has succeeded; a throw leaves the earlier entry in place, still
    // matched to its own selection.
    m_cachedAnnotationSource = CachedSource{ selection, image, composition.rect };
    return { image, composition.rect };
}

void CaptureSession::cancelProcessing()
{
    if (m_processingTask)
        m_processingTask->cancel();
    // A fresh id disowns the run in progress: runProcessing() compares the id it was given with
    // this one and returns without touching the panel when they differ.
    m_recognitionID = QUuid::createUuid();
    if (m_resultPairing)
        m_resultPairing->invalidate();
    m_resultPairing.reset();
    // With the mode cleared, dismissExplanation() can no longer count the session as explaining
    // and has to go by the panel's visibility.
    m_mode.reset();
#ifdef VANTOREL_SESSION_HAS_RESULT_PANEL
    if (m_result) {
        m_result->cancelTranslationChoice();
        m_result->hide();
    }
#endif
    if (m_toolbar)
        m_toolbar->highlightMode(std::nullopt);
}

void CaptureSession::dismissExplanation()
{
    // Read before anything is hidden, because isVisible() would be false afterwards and the
    // callback below would be missed.
    const bool shown = m_mode == ProcessMode::explain || (m_explanationPanel && m_explanationPanel->isVisible());
    if (m_explanationPairing)
        m_explanationPairing->invalidate();
    m_explanationPairing.reset();
    if (m_explanationPanel)
        m_explanationPanel->hide();
    // A dismissed explanation must not stay marked for restoring after a suspension.
    m_restoreExplanationAfterSuspension = false;
    // Called last, so the handler finds the pairing gone and the panel hidden; it is skipped when
    // there was nothing to dismiss.
    if (shown && onTextProcessing)
        onTextProcessing();
}

void CaptureSession::copyImage() { }

void CaptureSession::saveImage() { }

void CaptureSession::pinImage() { }

void CaptureSession::process(ProcessMode) { }

// Always answers false, and no state changes.
bool CaptureSession::requestExplanation()
{
    return false;
}

void CaptureSession::showError(const std::exception&) { }

void CaptureSession::showError(const QString&) { }

void CaptureSession::attachExplanationPanel(QWidget*) { }

void CaptureSession::focusOverlayAtSelection() { }

bool CaptureSession::beginConfiguring()
{
    return false;
}

void CaptureSession::resumeFromSuspension() { }

void CaptureSession::suspend(bool) { }

void CaptureSession::finishSaving(bool, const QString&, const QByteArray&) { }
