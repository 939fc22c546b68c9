// What a capture session produces: the rendered selection, copy, save and pin, the hand-off
// of text processing and explanations, the attached explanation panel, and the suspension of
// the session's windows while a save dialog or a settings-like window is open.
#include "capture/result-panel/ProcessModeLabels.h"
#include "capture/session/CaptureSession.h"

#include <exception>
#include <variant>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLocale>
#include <QSaveFile>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "ai/AIError.h"
#include "capture-core/SnapshotComposer.h"
#include "capture-core/SnapshotError.h"
#include "capture/annotations/AnnotationRenderer.h"
#include "capture/controls/PanelSelectableTextView.h"
#include "capture/display/DisplayCapture.h"
#include "capture/overlay/OverlayWindow.h"
#include "capture/result-panel/ResultPanel.h"
#include "capture/result-panel/SelectionResultSnapController.h"
#include "capture/toolbar/CaptureToolbar.h"
#include "platform/CaptureImageBridge.h"
#include "platform/PlatformError.h"
#include "platform/WindowLevel.h"
#include "shell/ImageSaveLocation.h"
#include "shell/LocalizedText.h"
#include "shell/PngFileName.h"
#include "widgets/ConversationIconButton.h"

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
        panel->textView()->setAccessibleName(title);
    if (panel->copyButton()) {
        panel->copyButton()->setAccessibleName(copyLabel);
        panel->copyButton()->setToolTip(copyLabel);
    }
}

QString describe(const std::exception& error)
{
    return bridgedPlatformError(error).localizedDescription();
}

// Up to this many pixels the selection is composed at once (a few milliseconds); above it a
// worker does it, as a selection over several large displays is hundreds of megabytes.
constexpr double kMainThreadCompositionPixels = 2'000'000;

bool exceedsMainThreadComposition(
    const CaptureCore::Rect& selection, const std::vector<CaptureCore::DisplaySnapshot>& snapshots)
{
    try {
        const CaptureCore::SnapshotComposer::OutputGeometry output = CaptureCore::SnapshotComposer::outputGeometry(
            selection, snapshots);
        return double(output.pixelWidth) * double(output.pixelHeight) > kMainThreadCompositionPixels;
    } catch (const std::exception&) {
        // A selection that cannot be composed fails at once, on the main thread, with its message.
        return false;
    }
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

using EncodedPNG = std::variant<QByteArray, std::exception_ptr>;

EncodedPNG encodeOffThread(QImage image)
{
    try {
        return pngData(CaptureImageBridge::toCaptureImage(image));
    } catch (...) {
        return std::current_exception();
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

QByteArray encodePNG(const QImage& image)
{
    // Throws SnapshotError::allocation when nothing comes out.
    return pngData(CaptureImageBridge::toCaptureImage(image));
}

}  // namespace

// ---- The image -------------------------------------------------------------------------

QImage CaptureSession::renderImage()
{
    if (!endAllTextEditing())
        throw AIError::localized(QStringLiteral("文字超出选区，请减小字号或减少文字。"));
    if (m_editor.drag())
        endAnnotationDrag();
    const auto [image, rect] = composedSource();
    const CaptureCore::Image rendered = AnnotationRenderer::render(
        CaptureImageBridge::toCaptureImage(image), m_editor.document().annotations(), rect);
    return CaptureImageBridge::toQImage(rendered);
}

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

void CaptureSession::showError(const QString& message)
{
    m_mode = ProcessMode::ocr;
    if (m_result) {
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
    if (m_tourInteraction || !m_selection.isValid() || m_ended || m_isSaving)
        return;
    try {
        const QImage image = renderImage();
        writeImage(CaptureImageBridge::toCaptureImage(image), QGuiApplication::clipboard());
    } catch (const std::exception& error) {
        showError(error);
        return;
    }
    finish(false);
}

void CaptureSession::saveImage()
{
    if (m_tourInteraction || !m_selection.isValid() || m_ended || m_isSaving)
        return;
    QByteArray png;
    try {
        png = encodePNG(renderImage());
    } catch (const std::exception& error) {
        showError(error);
        return;
    }

    auto* panel = new QFileDialog();
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setWindowTitle(localizedText(QStringLiteral("保存截图")));
    panel->setNameFilter(QStringLiteral("PNG (*.png)"));
    panel->setDefaultSuffix(QStringLiteral("png"));
    if (const std::optional<QUrl> directory = ImageSaveLocation::shared().currentDirectory())
        panel->setDirectoryUrl(*directory);
    const QString date = QLocale::c().toString(QDateTime::currentDateTime(), QLatin1String(kSaveNameDateFormat));
    panel->selectFile(localizedText(QStringLiteral("截图 %@.png"), {date}));

    m_savePanel = panel;
    m_isSaving = true;
    suspend(true);

    const QPointer<CaptureSession> session(this);
    const QPointer<QFileDialog> weakPanel(panel);
    connect(panel, &QDialog::finished, this, [session, weakPanel, png](int response) {
        if (!session)
            return;
        QString path;
        if (response == QDialog::Accepted && weakPanel && !weakPanel->selectedFiles().isEmpty())
            path = weakPanel->selectedFiles().constFirst();
        session->finishSaving(response == QDialog::Accepted, path, png);
    });
    // Modeless: the capture's windows are out of the way while it is open.
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void CaptureSession::finishSaving(bool accepted, const QString& path, const QByteArray& png)
{
    m_isSaving = false;
    m_savePanel = nullptr;
    if (m_ended)
        return;
    if (!accepted || path.isEmpty()) {
        resumeFromSuspension();
        return;
    }
    const QString pngPath = pngFilePath(path);
    QSaveFile file(pngPath);
    const bool written = file.open(QIODevice::WriteOnly) && file.write(png) == png.size() && file.commit();
    if (!written) {
        const QString reason = file.errorString();
        resumeFromSuspension();
        showError(PlatformError(PlatformError::kCocoaDomain, 512, reason));
        return;
    }
    ImageSaveLocation::shared().rememberSavedFile(QUrl::fromLocalFile(pngPath));
    finish(false);
}

void CaptureSession::pinImage()
{
    const bool tourAllows = !m_tourInteraction || m_tourInteraction->kind == CaptureTourInteraction::Kind::pin;
    if (!tourAllows || !m_selection.isValid() || m_ended || m_isSaving)
        return;
    QImage image;
    try {
        image = renderImage();
    } catch (const std::exception& error) {
        showError(error);
        return;
    }
    const CaptureCore::Rect rect = m_selection.rect();
    const auto pin = onPin;
    // Finishing lets the owner release this session later; nothing here touches it after
    // the tour event.
    finish(true);
    if (pin)
        pin(image, rect);
    sendTourEvent(CaptureTourEvent::pinned());
}

// ---- Processing and explanation ----------------------------------------------------------

void CaptureSession::process(ProcessMode mode)
{
    if (m_tourInteraction) {
        const bool allowed = m_tourInteraction->kind == CaptureTourInteraction::Kind::processing
            && m_tourInteraction->mode == mode;
        if (!allowed)
            return;
    }
    if (!m_selection.isValid() || m_ended || m_isSaving || m_isConfiguring)
        return;

    if (mode == ProcessMode::explain) {
        m_automaticExplanationPending = false;
        if (onExplain) {
            // A large selection is composed and encoded on workers; whatever starts, cancels or
            // ends a run meanwhile drops it.
            if (exceedsMainThreadComposition(m_selection.rect(), m_snapshots)) {
                if (!endAllTextEditing()) {
                    showError(localizedText(QStringLiteral("文字超出选区，请减小字号或减少文字。")));
                    return;
                }
                if (m_editor.drag())
                    endAnnotationDrag();
                m_recognitionID = QUuid::createUuid();
                composeThenExplain(QPointer<CaptureSession>(this), m_recognitionID);
                return;
            }
            QImage image;
            QByteArray png;
            try {
                image = renderImage();
                png = encodePNG(image);
            } catch (const std::exception& error) {
                showError(error);
                // The tour waits for this explanation: it must hear that none is coming.
                sendTourEvent(CaptureTourEvent::processingFinished(ProcessMode::explain, false));
                return;
            }
            explain(image, png);
            return;
        }
    }

    dismissExplanation();
    if (m_processingTask)
        m_processingTask->cancel();
    if (m_resultPairing)
        m_resultPairing->invalidate();
    m_resultPairing.reset();
    // Renewed before rendering, so that a run still in flight can no longer show anything
    // over a rendering failure.
    m_recognitionID = QUuid::createUuid();
    const QUuid requestID = m_recognitionID;

    // Text being edited becomes an annotation first; what does not fit fails the run here.
    if (!endAllTextEditing()) {
        sendTourEvent(CaptureTourEvent::processingStarted(mode));
        showProcessingFailure(mode, localizedText(QStringLiteral("文字超出选区，请减小字号或减少文字。")));
        return;
    }
    if (m_editor.drag())
        endAnnotationDrag();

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

    m_processingTask = CancellationToken();
    composeThenProcess(QPointer<CaptureSession>(this), requestID, mode);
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

QCoro::Task<CaptureSession::RenderedSelection> CaptureSession::renderSelection(
    QPointer<CaptureSession> session, QUuid id)
{
    const auto isCurrent = [&session, &id] { return session && !session->m_ended && session->m_recognitionID == id; };
    RenderedSelection rendered;
    rendered.stale = true;
    if (!isCurrent())
        co_return rendered;
    const CaptureCore::Rect selection = session->m_selection.rect();
    QImage source;
    CaptureCore::Rect sourceRect;
    if (session->m_cachedAnnotationSource && session->m_cachedAnnotationSource->selection == selection) {
        source = session->m_cachedAnnotationSource->image;
        sourceRect = session->m_cachedAnnotationSource->rect;
    } else if (exceedsMainThreadComposition(selection, session->m_snapshots)) {
        // The snapshots share their pixels: the worker reads them without copying.
        auto composing = QtConcurrent::run(composeOffThread, selection, session->m_snapshots);
        const ComposedSource composed = co_await composing;
        if (!isCurrent())
            co_return rendered;
        rendered.stale = false;
        if (const auto* failure = std::get_if<std::exception_ptr>(&composed)) {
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
            rendered.image = session->renderImage();
        } else {
            // Annotations are drawn here: the renderer's tile cache belongs to the main thread.
            rendered.image = CaptureImageBridge::toQImage(AnnotationRenderer::render(
                CaptureImageBridge::toCaptureImage(source), session->m_editor.document().annotations(), sourceRect));
        }
    } catch (const std::exception& error) {
        rendered.failure = describe(error);
    }
    co_return rendered;
}

QCoro::Task<> CaptureSession::composeThenProcess(QPointer<CaptureSession> session, QUuid id, ProcessMode mode)
{
    auto rendering = renderSelection(session, id);
    RenderedSelection rendered = co_await rendering;
    if (rendered.stale || !session)
        co_return;
    if (!rendered.failure.isEmpty()) {
        session->showProcessingFailure(mode, rendered.failure);
        co_return;
    }
    auto running = session->runProcessing(id, mode, std::move(rendered.image));
    co_await running;
}

QCoro::Task<> CaptureSession::composeThenExplain(QPointer<CaptureSession> session, QUuid id)
{
    const auto isCurrent = [&session, &id] { return session && !session->m_ended && session->m_recognitionID == id; };
    auto rendering = renderSelection(session, id);
    RenderedSelection rendered = co_await rendering;
    if (rendered.stale || !isCurrent())
        co_return;
    if (!rendered.failure.isEmpty()) {
        session->showError(rendered.failure);
        co_return;
    }
    auto encoding = QtConcurrent::run(encodeOffThread, rendered.image);
    const EncodedPNG encoded = co_await encoding;
    if (!isCurrent())
        co_return;
    if (const auto* failure = std::get_if<std::exception_ptr>(&encoded)) {
        session->showError(describeFailure(*failure));
        co_return;
    }
    session->explain(rendered.image, std::get<QByteArray>(encoded));
}

void CaptureSession::explain(const QImage& image, const QByteArray& png)
{
    // Only now is the explanation really on its way.
    sendTourEvent(CaptureTourEvent::explainStarted());
    cancelProcessing();
    m_mode = ProcessMode::explain;
    if (m_toolbar)
        m_toolbar->highlightMode(ProcessMode::explain);
    const CaptureCore::Rect rect = m_selection.rect();
    if (m_hasExplanation && m_lastExplanationPNG && *m_lastExplanationPNG == png && onExplainReopen) {
        onExplainReopen(rect);
        return;
    }
    m_hasExplanation = true;
    m_lastExplanationPNG = png;
    if (onExplain)
        onExplain(image, rect);
}

bool CaptureSession::requestExplanation()
{
    if (m_ended || m_isSaving || m_isConfiguring)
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
    m_recognitionID = QUuid::createUuid();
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
    const bool shown = m_mode == ProcessMode::explain || (m_explanationPanel && m_explanationPanel->isVisible());
    if (m_explanationPairing)
        m_explanationPairing->invalidate();
    m_explanationPairing.reset();
    if (m_explanationPanel)
        m_explanationPanel->hide();
    m_restoreExplanationAfterSuspension = false;
    if (shown && onTextProcessing)
        onTextProcessing();
}

void CaptureSession::attachExplanationPanel(QWidget* panel)
{
    if (m_explanationPairing)
        m_explanationPairing->invalidate();
    m_explanationPairing.reset();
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
    if (m_ended || m_isSaving || m_isConfiguring)
        return false;
    m_isConfiguring = true;
    suspend(false);
    if (m_explanationPanel)
        WindowLevel::apply(m_explanationPanel, WindowLevel::kFloating);
    return true;
}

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
    if (m_explanationPanel && m_explanationPanel->isVisible())
        attachExplanationPanel(m_explanationPanel);
    m_restoreExplanationAfterSuspension = false;

    if (remembered && remembered->isVisible()) {
        WindowLevel::orderFront(remembered);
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
