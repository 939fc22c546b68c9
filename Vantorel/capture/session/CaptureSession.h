#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "ai/AIConfiguration.h"
#include "ai/AIProgress.h"
#include "ai/AIResponse.h"
#include "capture-core/DisplaySnapshot.h"
#include "capture-core/Geometry.h"
#include "capture-core/ProcessMode.h"
#include "capture-core/Selection.h"
#include "capture/annotations/AnnotationDocument.h"
#include "capture/annotations/AnnotationEditor.h"
#include "capture/annotations/AnnotationPreferences.h"
#include "capture/annotations/CaptureAnnotation.h"
#include "capture/display/PngEncoder.h"
#include "capture/processing/ProcessingRun.h"
#include "capture/session-interface/CaptureSessionControls.h"
#include "capture/session-interface/CaptureTour.h"
#include "platform/CancellationToken.h"
#include "shell/ShortcutConfiguration.h"
#include "usage/ProductUsageReporter.h"

class AISettingsStore;
class CaptureToolbar;
class OverlayView;
class OverlayWindow;
class PreparedOverlays;
class QFileDialog;
class QKeyEvent;
struct CaptureKeyCommand;
class ResultPanel;
class SelectionResultSnapController;
class TextRecognitionEngine;

// One capture, from the frozen display snapshots to its result: one overlay per display,
// the toolbar and the result panel, the selection, the annotations and the outputs.
// Main thread only. The owner builds it, sets its callbacks, calls start(), and releases it
// with deleteLater() from onFinish.
//
// The session holds the state of a capture and its lifecycle; its operations are its
// interface, and the logic behind them lives in parts with narrow interfaces of their own:
//   CaptureSession.cpp                state, start, finish, layout (lifecycle), shortcuts
//   CaptureSessionPointer.cpp         selection drags, right button, tools, undo/redo
//   CaptureSessionEditing.cpp         annotation drags, styles, text editing
//   CaptureSessionKeyboard.cpp        the key monitor; carries out the key map's commands
//   CaptureSessionResults.cpp         render, copy, save, pin, explain hand-off, suspension
//   CaptureSessionRendering.cpp       the one render pipeline of every result
//   CaptureSessionProcessing.cpp      starts a processing run into the result panel
// and the parts:
//   annotations/AnnotationEditor      the annotations being edited (document, tool, style,
//                                     draft, drag, selected and editing ids), no widgets
//   session/CaptureKeyMap             which key does what: a pure function to a command
//   processing/ProcessingRun          the OCR / translation run, usable without a session
//   session/CaptureSessionControls    all that the views (overlays, toolbar) may call
class CaptureSession : public CaptureSessionControls {
    Q_OBJECT
public:
    // The work of a processing run (see ProcessingRun).
    using RecognizeFunction = ProcessingRun::RecognizeFunction;
    using ProgressFunction = ProcessingRun::ProgressFunction;
    using GenerateFunction = ProcessingRun::GenerateFunction;
    using AISettingsFunction = ProcessingRun::AISettingsFunction;

    using AnnotationDrag = AnnotationEditor::Drag;
    struct CachedSource {
        CaptureCore::Rect selection;
        QImage image;
        CaptureCore::Rect rect;
    };

    CaptureSession(std::vector<CaptureCore::DisplaySnapshot> snapshots, AnnotationPreferences& annotationPreferences,
        CaptureIntent intent, ShortcutConfiguration shortcuts, RecognizeFunction recognize = {},
        GenerateFunction generate = {}, AISettingsFunction aiSettings = {}, QObject* parent = nullptr);
    ~CaptureSession() override;

    // The OCR with `engine` and the AI settings of `store` (which must outlive the session),
    // which the application's session factory hands in, and the default AI request. A null
    // engine or store (also what a session built without them gets) fails the runs at the
    // step that needs it.
    static RecognizeFunction recognizeWith(std::shared_ptr<TextRecognitionEngine> engine);
    static GenerateFunction defaultGenerate();
    static AISettingsFunction aiSettingsFrom(AISettingsStore* store);

    // ---- Lifecycle -------------------------------------------------------------------
    // Windows made while the snapshots were taken; start() shows each on the display whose
    // frame it was made for, and makes the others.
    void adoptPreparedOverlays(std::unique_ptr<PreparedOverlays> prepared);
    void start();
    void finish(bool pinned);
    void layoutToolbar();
    void redrawOverlays();
    // The visible frame of the screen holding most of the selection.
    CaptureCore::Rect selectionScreenFrame() const;

    // ---- Pointer and tools ------------------------------------------------------------
    void selectionMouseDown(CaptureCore::Point point) override;
    void selectionMouseDragged(CaptureCore::Point point) override;
    void selectionMouseUp() override;
    void rightMouseDown() override;
    bool clearInteraction();
    void selectTool(std::optional<AnnotationTool> tool) override;
    void selectVariant(AnnotationTool tool) override;
    void undo() override;
    void redo() override;
    std::optional<CaptureCore::Rect> practiceSelectionBounds() const override;
    CaptureCore::Rect displayBounds() const;

    // ---- Annotation editing -----------------------------------------------------------
    // The annotations the overlays draw and hit-test, the draft included.
    QList<CaptureAnnotation> displayedAnnotations() const override;
    void beginAnnotationDrag(const std::optional<CaptureAnnotation>& hit, CaptureCore::Point point) override;
    void continueAnnotationDrag(CaptureCore::Point point, bool constrained) override;
    void endAnnotationDrag() override;
    void setAnnotationColor(AnnotationColor color) override;
    void setAnnotationWidth(double width) override;
    void setAnnotationFontSize(double fontSize) override;
    void beginTextEditing(const CaptureAnnotation& annotation) override;
    void finishTextEditing(const std::optional<CaptureAnnotation>& result, const QUuid& id) override;
    // Commits every open text editor; false when one stays open (its text does not fit).
    bool endAllTextEditing() override;
    void annotationsDidChange(bool changed);

    // ---- Keyboard ---------------------------------------------------------------------
    bool handleKeyDown(QKeyEvent* event, QWidget* window);
    double nudgeScale() const;
    // Whether the key event's window is one of the session's windows.
    bool isSessionEvent(QWidget* window) const;

    // ---- Results ----------------------------------------------------------------------
    QImage renderImage();
    std::pair<QImage, CaptureCore::Rect> composedSource() override;
    void copyImage() override;
    void saveImage() override;
    void pinImage() override;
    void process(ProcessMode mode) override;
    // Calls onTextWanted while the session runs.
    void textActionReached(ProcessMode mode) override;
    // Builds the first save dialog ahead, hidden, while the session runs with a selection.
    void saveActionReached() override;
    bool requestExplanation();
    void cancelProcessing();
    void showError(const std::exception& error);
    void showError(const QString& message);
    void dismissExplanation();
    void attachExplanationPanel(QWidget* panel);
    void focusOverlayAtSelection();
    bool beginConfiguring();
    void resumeFromSuspension();
    void suspend(bool hidingExplanation);

    // ---- The render of every result -----------------------------------------------------
    // Copy, save, pin and the three kinds of processing all get their picture the same way:
    // text editing and an annotation drag end first (a text that does not fit fails the
    // result), the run takes a new identifier, the selection is composed and, where the result
    // needs bytes, encoded as PNG (on workers above PngEncoder::kWorkerPixels, at once below
    // it), and when the work comes back the result goes on only while its run is still the
    // session's and the session has not ended. Copy, save and pin runs are identified by
    // `outputID`, processing runs by `recognitionID`; cancelProcessing() and finish() renew
    // both, and so does every change of the selection or the annotations.
    // `explanation` hands the picture to the owner's explanation; `textProcessing` runs OCR,
    // translation or an explanation without an owner into the result panel.
    // A copy takes the windows out of sight at once and does all its work on workers: the
    // capture ends once the clipboard holds the PNG, and comes back with the error when the
    // picture cannot be made or the clipboard does not take it.
    enum class ResultKind { copy, save, pin, explanation, textProcessing };
    struct ResultRun {
        ResultKind kind = ResultKind::copy;
        QUuid id;
        ProcessMode mode = ProcessMode::ocr;  // of text processing
    };
    struct RenderedSelection {
        QImage image;
        QByteArray png;
        QImage pinPicture;  // a large pin's first picture
        QString failure;
        bool stale = false;
    };
    static QCoro::Task<RenderedSelection> renderSelection(QPointer<CaptureSession> session, ResultRun run);
    static QCoro::Task<> deliverResult(QPointer<CaptureSession> session, ResultRun run);
    QCoro::Task<> runProcessing(QUuid id, ProcessMode mode, QImage image);
    // Hands the rendered selection and its PNG on to the owner's explanation (or reopens it).
    void explain(const QImage& image, const QByteArray& png);
    // A run whose picture could not be made: the error with the retry hint.
    void showProcessingFailure(ProcessMode mode, const QString& message);
    const QUuid& outputID() const { return m_outputID; }
    // How PNG bytes are made (Qt's writer unless replaced); it must be safe on any thread.
    void setPngEncoder(PngEncoder::Function encoder) { m_pngEncoder = std::move(encoder); }

    // ---- State read and written by the owner, the views and the tour -----------------
    const std::vector<CaptureCore::DisplaySnapshot>& snapshots() const override { return m_snapshots; }
    const CaptureCore::Selection& selection() const override { return m_selection; }
    CaptureCore::Selection& selection() { return m_selection; }
    const QList<QPointer<OverlayWindow>>& overlays() const { return m_overlays; }
    CaptureToolbar* toolbar() const;
    ResultPanel* result() const;

    const std::optional<CaptureTourInteraction>& tourInteraction() const override { return m_tourInteraction; }
    void setTourInteraction(std::optional<CaptureTourInteraction> interaction);
    const std::optional<CaptureCore::Rect>& practiceSelectionTarget() const { return m_practiceSelectionTarget; }
    void setPracticeSelectionTarget(std::optional<CaptureCore::Rect> target);
    bool rejectedPracticeSelection() const { return m_rejectedPracticeSelection; }
    void setRejectedPracticeSelection(bool rejected) { m_rejectedPracticeSelection = rejected; }

    const QUuid& recognitionID() const { return m_recognitionID; }
    std::optional<ProcessMode> mode() const { return m_mode; }
    bool hasExplanation() const { return m_hasExplanation; }
    // A save dialog is open or its file is being written, or a copy is being put on the
    // clipboard: the session's windows are out of sight and it takes no other output.
    bool isSaving() const { return m_isSaving || m_isCopying; }
    bool isCopying() const { return m_isCopying; }
    bool isConfiguring() const { return m_isConfiguring; }
    void setConfiguring(bool configuring) { m_isConfiguring = configuring; }
    bool ended() const { return m_ended; }
    bool started() const { return m_started; }
    bool automaticExplanationPending() const { return m_automaticExplanationPending; }
    void setAutomaticExplanationPending(bool pending) { m_automaticExplanationPending = pending; }
    const ShortcutConfiguration& shortcuts() const override { return m_shortcuts; }
    // The toolbar's tooltips follow the new bindings.
    void setShortcuts(const ShortcutConfiguration& shortcuts);
    QFileDialog* savePanel() const;
    QWidget* explanationPanel() const { return m_explanationPanel; }

    const AnnotationDocument& annotationDocument() const override { return m_editor.document(); }
    bool canUndo() const override;
    std::optional<AnnotationTool> annotationTool() const override { return m_editor.tool(); }
    const AnnotationStyle& annotationStyle() const override { return m_editor.style(); }
    AnnotationPreferences& annotationPreferences() const override { return m_editor.preferences(); }
    const std::optional<CaptureAnnotation>& annotationDraft() const { return m_editor.draft(); }
    const std::optional<QUuid>& selectedAnnotationID() const override { return m_editor.selectedID(); }
    const std::optional<QUuid>& editingTextID() const override { return m_editor.editingTextID(); }
    const std::optional<AnnotationDrag>& annotationDrag() const { return m_editor.drag(); }

    // ---- Callbacks (each holding its owner weakly) ---------------------------------------
    std::function<void(ProductUsageReporter::Counter)> onUsage;
    std::function<void(const CaptureTourEvent&)> onTourEvent;
    std::function<void()> onFinish;
    // The picture, the selection it came from, and for a large picture a copy already scaled to
    // the pin's first size (PinPlacement::firstPicturePixels), else a null image.
    std::function<void(const QImage&, const CaptureCore::Rect&, const QImage&)> onPin;
    std::function<void(const QImage&, const CaptureCore::Rect&)> onExplain;
    std::function<void(const CaptureCore::Rect&)> onExplainReopen;
    std::function<void()> onTextProcessing;
    // The user reaches for a text action (Extract Text, Translate or Explain): the text
    // recogniser may get ready for a reading.
    std::function<void()> onTextWanted;
    // A translation or explanation ended because the hosted service needs a signed-in account.
    std::function<void()> onSignInRequired;
    // When set, each overlay window goes here as the capture ends, for a later capture to show
    // again (PreparedOverlays::keep), instead of being disposed of.
    std::function<void(OverlayWindow*)> keepOverlay;

private:
    void sendTourEvent(const CaptureTourEvent& event);
    void sendUsage(ProductUsageReporter::Counter counter);
    std::unique_ptr<SelectionResultSnapController> makePairing(QWidget* panel);
    OverlayView* overlayView(OverlayWindow* window) const;
    void finishSaving(bool accepted, const QString& path);
    // Writes the accepted file on a worker; then the capture ends, or comes back with the error.
    static QCoro::Task<> writeSavedFile(QPointer<CaptureSession> session, QString path, QByteArray png, QUuid run);
    // The render pipeline's steps (CaptureSessionRendering.cpp).
    bool endEditingForRender();
    void startOutput(ResultKind kind);
    bool isCurrentRun(const ResultRun& run) const;
    // A copy is over: with `resume` the windows come back (unless the capture has ended).
    void endCopying(bool resume);
    void resultRendered(const ResultRun& run, const RenderedSelection& rendered);
    void resultFailed(const ResultRun& run, const QString& message);
    void openSavePanel(const QByteArray& png);

    // Window helpers; each does nothing when its window does not exist (before start()).
    void refreshToolbar();
    void orderToolbarOut();
    void finishTextEditingInOverlays(bool commit);
    void installKeyMonitor();
    void removeKeyMonitor();
    // The overlay's key window when `window` is none: the application's active window.
    QWidget* eventWindow(QWidget* window) const;

    // The common tail of an annotation change: unless ended, drop an explanation and a
    // result, then bring the toolbar and the overlays up to date.
    void annotationEditFinished();
    void performHistory(const std::function<void()>& step);
    // What the session does after a style change of the three setters.
    void annotationStyleChanged(AnnotationEditor::StyleChange change);
    // Does what the key map decided; true when the key is handled.
    bool perform(const CaptureKeyCommand& command);
    // Command-A: the display under the pointer becomes the selection.
    void selectDisplayUnderPointer();
    void nudge(double dx, double dy);
    void countCapture();
    void countAnnotation();

    // Constants.
    RecognizeFunction m_recognize;
    GenerateFunction m_generate;
    AISettingsFunction m_aiSettings;

    std::optional<CaptureTourInteraction> m_tourInteraction;
    std::optional<CaptureCore::Rect> m_practiceSelectionTarget;
    bool m_rejectedPracticeSelection = false;
    std::vector<CaptureCore::DisplaySnapshot> m_snapshots;
    CaptureCore::Selection m_selection;
    QList<QPointer<OverlayWindow>> m_overlays;
    std::unique_ptr<PreparedOverlays> m_preparedOverlays;
    QPointer<CaptureToolbar> m_toolbar;
    QPointer<ResultPanel> m_result;
    QUuid m_recognitionID = QUuid::createUuid();
    QUuid m_outputID = QUuid::createUuid();
    PngEncoder::Function m_pngEncoder = &PngEncoder::standard;
    std::optional<CancellationToken> m_processingTask;
    std::optional<ProcessMode> m_mode;
    std::unique_ptr<SelectionResultSnapController> m_resultPairing;
    std::unique_ptr<SelectionResultSnapController> m_explanationPairing;
    QPointer<QWidget> m_explanationPanel;
    std::optional<QByteArray> m_lastExplanationPNG;
    bool m_restoreExplanationAfterSuspension = false;
    QPointer<QWidget> m_suspendedKeyWindow;
    bool m_hasExplanation = false;
    bool m_isSaving = false;
    bool m_isCopying = false;
    // The copy under way took the capture's windows out of sight (where the clipboard does not
    // need them active).
    bool m_copyHidCapture = false;
    bool m_isConfiguring = false;
    bool m_ended = false;
    bool m_started = false;
    bool m_automaticExplanationPending = false;
    ShortcutConfiguration m_shortcuts;
    QPointer<QFileDialog> m_savePanel;
    QByteArray m_savePng;  // what the open save dialog writes
    AnnotationEditor m_editor;
    std::optional<CachedSource> m_cachedAnnotationSource;
    bool m_countedCapture = false;
    bool m_countedAnnotation = false;
    // Installed on the application while the session runs; sees key presses first.
    QPointer<QObject> m_keyMonitor;
};
