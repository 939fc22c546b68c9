// The one render pipeline of a capture's results: copy, save, pin, the explanation hand-off
// and text processing get their picture here, in the same steps and with the same reports to
// the tour whatever the selection's size. A large selection is composed and encoded on
// workers, so that the interface keeps answering while hundreds of megabytes are worked on;
// the result then goes on only while its run is still the session's.
#include "capture/session/CaptureSession.h"

#include <exception>
#include <utility>
#include <variant>

#include <QGuiApplication>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "capture-core/SnapshotComposer.h"
#include "capture-core/SnapshotError.h"
#include "capture/annotations/AnnotationRenderer.h"
#include "capture/display/DisplayCapture.h"
#include "capture/display/PinPlacement.h"
#include "platform/CaptureImageBridge.h"
#include "platform/PlatformError.h"
#include "platform/WindowSystemBackend.h"
#include "shell/LocalizedText.h"
#include "widgets/PngSaveDialog.h"

namespace {

QString describe(const std::exception& error)
{
    return bridgedPlatformError(error).localizedDescription();
}

// The description of a failure that came back from a worker.
QString describeFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return describe(error);
    } catch (...) {
        // Not an error of this program: the platform's generic description says all there is.
        return describe(PlatformError(QStringLiteral("Vantorel.UnknownError"), 1, QString()));
    }
}

// Whether the selection is large enough to be composed and encoded on workers.
bool needsWorker(const CaptureCore::Rect& selection, const std::vector<CaptureCore::DisplaySnapshot>& snapshots)
{
    try {
        const CaptureCore::SnapshotComposer::OutputGeometry output = CaptureCore::SnapshotComposer::outputGeometry(
            selection, snapshots);
        return PngEncoder::needsWorker(QSize(output.pixelWidth, output.pixelHeight));
    } catch (const std::exception&) {
        // A selection that cannot be composed fails at once, on the main thread, with its message.
        return false;
    }
}

using ComposedSource = std::variant<CaptureCore::SnapshotComposer::Composition, std::exception_ptr>;

// The selection's picture, made on a worker thread; a failure comes back as a value.
ComposedSource composeOffThread(CaptureCore::Rect selection, std::vector<CaptureCore::DisplaySnapshot> snapshots)
{
    try {
        return CaptureCore::SnapshotComposer::compose(selection, snapshots);
    } catch (...) {
        return std::current_exception();
    }
}

bool needsPng(CaptureSession::ResultKind kind)
{
    return kind == CaptureSession::ResultKind::copy || kind == CaptureSession::ResultKind::save
        || kind == CaptureSession::ResultKind::explanation;
}

}  // namespace

bool CaptureSession::endEditingForRender()
{
    // Committing a text or a drag changes the annotations, which drops a shown result and
    // renews the run identifiers: so this comes before a run takes its identifier.
    if (!endAllTextEditing())
        return false;
    if (m_editor.drag())
        endAnnotationDrag();
    return true;
}

void CaptureSession::startOutput(ResultKind kind)
{
    if (!endEditingForRender()) {
        resultFailed({kind, m_outputID}, localizedText(QStringLiteral("文字超出选区，请减小字号或减少文字。")));
        return;
    }
    m_outputID = QUuid::createUuid();
    if (kind == ResultKind::copy) {
        // The overlay goes before any of the picture is made; the capture ends once the
        // clipboard holds it, or comes back with the error. Where the desktop takes the
        // clipboard only from an active window, the overlay stays (taking no input) until the
        // clipboard holds the picture.
        m_isCopying = true;
        m_copyHidCapture = !WindowSystemBackend::current().capabilities().clipboardNeedsActiveWindow;
        // An attached explanation stays: it outlives the capture.
        if (m_copyHidCapture)
            suspend(false);
    }
    deliverResult(QPointer<CaptureSession>(this), {kind, m_outputID});
}

void CaptureSession::endCopying(bool resume)
{
    if (!m_isCopying)
        return;
    m_isCopying = false;
    const bool hidden = std::exchange(m_copyHidCapture, false);
    if (resume && hidden && !m_ended)
        resumeFromSuspension();
}

bool CaptureSession::isCurrentRun(const ResultRun& run) const
{
    if (m_ended)
        return false;
    const bool output = run.kind == ResultKind::copy || run.kind == ResultKind::save || run.kind == ResultKind::pin;
    return (output ? m_outputID : m_recognitionID) == run.id;
}

QCoro::Task<CaptureSession::RenderedSelection> CaptureSession::renderSelection(
    QPointer<CaptureSession> session, ResultRun run)
{
    const auto isCurrent = [&session, &run] { return session && session->isCurrentRun(run); };
    RenderedSelection rendered;
    rendered.stale = true;
    if (!isCurrent())
        co_return rendered;
    const CaptureCore::Rect selection = session->m_selection.rect();
    // A copy works off the main thread at every size: its windows are already gone (or stay
    // only for the clipboard's sake), and nothing about the picture may hold the event loop.
    const bool offThread = run.kind == ResultKind::copy;
    const bool large = offThread || needsWorker(selection, session->m_snapshots);
    QImage source;
    CaptureCore::Rect sourceRect;
    if (session->m_cachedAnnotationSource && session->m_cachedAnnotationSource->selection == selection) {
        source = session->m_cachedAnnotationSource->image;
        sourceRect = session->m_cachedAnnotationSource->rect;
    } else if (large) {
        // The snapshots share their pixels: the worker reads them without copying.
        auto composing = QtConcurrent::run(composeOffThread, selection, session->m_snapshots);
        const ComposedSource composed = co_await composing;
        if (!isCurrent())
            co_return rendered;
        if (const auto* failure = std::get_if<std::exception_ptr>(&composed)) {
            rendered.stale = false;
            rendered.failure = describeFailure(*failure);
            co_return rendered;
        }
        const auto& composition = std::get<CaptureCore::SnapshotComposer::Composition>(composed);
        source = CaptureImageBridge::toQImage(composition.image);
        sourceRect = composition.rect;
        // Kept for the overlay and later runs only while the selection is still the one composed.
        if (session->m_selection.rect() == selection)
            session->m_cachedAnnotationSource = CachedSource {selection, source, sourceRect};
    }
    rendered.stale = false;
    try {
        if (source.isNull()) {
            const auto composed = session->composedSource();
            source = composed.first;
            sourceRect = composed.second;
        }
        // Annotations are drawn here: the renderer's tile cache belongs to the main thread.
        rendered.image = CaptureImageBridge::toQImage(AnnotationRenderer::render(
            CaptureImageBridge::toCaptureImage(source), session->m_editor.document().annotations(), sourceRect));
    } catch (const std::exception& error) {
        rendered.failure = describe(error);
        co_return rendered;
    }
    if (run.kind == ResultKind::pin && PngEncoder::needsWorker(rendered.image.size())) {
        // Drawing the whole picture into the pin's first frame would hold the interface for
        // hundreds of milliseconds: the pin gets a copy of its first size, made on a worker.
        const QSize pixels = PinPlacement::firstPicturePixels(selection);
        if (pixels == rendered.image.size()) {
            rendered.pinPicture = rendered.image;
        } else if (!pixels.isEmpty()) {
            auto scaling = QtConcurrent::run(PinPlacement::scaledPicture, rendered.image, pixels);
            rendered.pinPicture = co_await scaling;
            if (!isCurrent())
                rendered.stale = true;
        }
        co_return rendered;
    }
    if (!needsPng(run.kind))
        co_return rendered;

    auto encoding = PngEncoder::encode(rendered.image, session->m_pngEncoder, offThread);
    // The first save's dialog is built while its picture is encoded, rather than together
    // with showing it.
    if (run.kind == ResultKind::save && !encoding.isReady())
        PngSaveDialog::prepareAhead();
    rendered.png = co_await encoding;
    if (!isCurrent()) {
        rendered.stale = true;
        co_return rendered;
    }
    if (rendered.png.isEmpty())
        rendered.failure = describe(CaptureCore::SnapshotError::allocation());
    co_return rendered;
}

QCoro::Task<> CaptureSession::deliverResult(QPointer<CaptureSession> session, ResultRun run)
{
    auto rendering = renderSelection(session, run);
    RenderedSelection rendered = co_await rendering;
    if (rendered.stale || !session || !session->isCurrentRun(run)) {
        // A copy dropped while the capture goes on gives its windows back.
        if (session && run.kind == ResultKind::copy)
            session->endCopying(true);
        co_return;
    }
    if (!rendered.failure.isEmpty()) {
        session->resultFailed(run, rendered.failure);
        co_return;
    }
    if (run.kind == ResultKind::textProcessing) {
        auto running = session->runProcessing(run.id, run.mode, std::move(rendered.image));
        co_await running;
        co_return;
    }
    session->resultRendered(run, rendered);
}

void CaptureSession::resultRendered(const ResultRun& run, const RenderedSelection& rendered)
{
    const QImage& image = rendered.image;
    const QByteArray& png = rendered.png;
    switch (run.kind) {
    case ResultKind::copy:
        try {
            writeImage(CaptureImageBridge::toCaptureImage(image), png, QGuiApplication::clipboard());
        } catch (const std::exception& error) {
            endCopying(true);
            showError(describe(error));
            return;
        }
        endCopying(false);
        finish(false);
        return;
    case ResultKind::save:
        openSavePanel(png);
        return;
    case ResultKind::pin: {
        const CaptureCore::Rect rect = m_selection.rect();
        const auto pin = onPin;
        const auto tourEvent = onTourEvent;
        // Finishing lets the owner release this session later; nothing here touches it after
        // handing the image on.
        finish(true);
        if (pin)
            pin(image, rect, rendered.pinPicture);
        if (tourEvent)
            tourEvent(CaptureTourEvent::pinned());
        return;
    }
    case ResultKind::explanation:
        explain(image, png);
        return;
    case ResultKind::textProcessing:
        return;
    }
}

void CaptureSession::resultFailed(const ResultRun& run, const QString& message)
{
    switch (run.kind) {
    case ResultKind::copy:
        endCopying(true);
        showError(message);
        return;
    case ResultKind::save:
    case ResultKind::pin:
        showError(message);
        return;
    case ResultKind::explanation:
        showError(message);
        // The tour waits for this explanation: it must hear that none is coming.
        sendTourEvent(CaptureTourEvent::processingFinished(ProcessMode::explain, false));
        return;
    case ResultKind::textProcessing:
        showProcessingFailure(run.mode, message);
        return;
    }
}
