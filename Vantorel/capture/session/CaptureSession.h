#pragma once

#include <functional>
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
#include "capture/annotations/AnnotationPreferences.h"
#include "capture/annotations/CaptureAnnotation.h"
#include "capture/session/CaptureTour.h"
#include "platform/CancellationToken.h"
#include "shell/ShortcutConfiguration.h"
#include "usage/ProductUsageReporter.h"

class CaptureToolbar;
class OverlayView;
class OverlayWindow;
class QFileDialog;
class QKeyEvent;
class ResultPanel;
class SelectionResultSnapController;

// One capture, from the frozen display snapshots to its result: one overlay per display,
// the toolbar and the result panel, the selection, the annotations and the outputs.
// Main thread only. The owner builds it, sets its callbacks, calls start(), and releases it
// with deleteLater() from onFinish.
//
// The class is split over several source files along its concerns:
//   CaptureSession.cpp            state, start, finish, layout (lifecycle)
//   CaptureSessionPointer.cpp     selection drags, right button, tools, undo/redo
//   CaptureSessionEditing.cpp     annotation drags, styles, text-editing bookkeeping
//   CaptureSessionKeyboard.cpp    the key handling
//   CaptureSessionResults.cpp     render, copy, save, pin, explain hand-off, suspension
//   CaptureSessionProcessing.cpp  the OCR / translation run into the result panel
class CaptureSession : public QObject {
    Q_OBJECT
public:
    // Asynchronous work is a coroutine on the main thread.
    using RecognizeFunction = std::function<QCoro::Task<QString>(QImage)>;
    using ProgressFunction = std::function<void(const AIProgress&)>;
    // `token` is the run's: cancelling the run ends the request.
    using GenerateFunction =
        std::function<QCoro::Task<AIResponse>(AIConfiguration configuration, QString key, ProcessMode mode,
            QString text, std::optional<QByteArray> imagePNG, ProgressFunction progress, CancellationToken token)>;
    // The configuration and its key; throws AIError or KeyVaultError. Asynchronous: the key
    // comes from the keychain, which is never waited for on the main thread.
    using AISettingsFunction = std::function<QCoro::Task<std::pair<AIConfiguration, QString>>(ProcessMode mode)>;

    struct AnnotationDrag {
        CaptureCore::Point start;
        std::optional<CaptureAnnotation> original;
    };
    struct CachedSource {
        CaptureCore::Rect selection;
        QImage image;
        CaptureCore::Rect rect;
    };

    CaptureSession(std::vector<CaptureCore::DisplaySnapshot> snapshots, AnnotationPreferences& annotationPreferences,
        CaptureIntent intent, ShortcutConfiguration shortcuts, RecognizeFunction recognize = {},
        GenerateFunction generate = {}, AISettingsFunction aiSettings = {}, QObject* parent = nullptr);
    ~CaptureSession() override;

    // The default OCR, AI request and AI settings.
    static RecognizeFunction defaultRecognize();
    static GenerateFunction defaultGenerate();
    static AISettingsFunction defaultAISettings();

    // ---- Lifecycle -------------------------------------------------------------------
    void start();
    void finish(bool pinned);
    void layoutToolbar();
    void redrawOverlays();
    // The visible frame of the screen holding most of the selection.
    CaptureCore::Rect selectionScreenFrame() const;

    // ---- Pointer and tools ------------------------------------------------------------
    void selectionMouseDown(CaptureCore::Point point);
    void selectionMouseDragged(CaptureCore::Point point);
    void selectionMouseUp();
    void rightMouseDown();
    bool clearInteraction();
    void selectTool(std::optional<AnnotationTool> tool);
    void selectVariant(AnnotationTool tool);
    void undo();
    void redo();
    std::optional<CaptureCore::Rect> practiceSelectionBounds() const;
    CaptureCore::Rect displayBounds() const;

    // ---- Annotation editing -----------------------------------------------------------
    // The annotations the overlays draw and hit-test, the draft included.
    QList<CaptureAnnotation> displayedAnnotations() const;
    void beginAnnotationDrag(const std::optional<CaptureAnnotation>& hit, CaptureCore::Point point);
    void continueAnnotationDrag(CaptureCore::Point point, bool constrained);
    void endAnnotationDrag();
    void setAnnotationColor(AnnotationColor color);
    void setAnnotationWidth(double width);
    void setAnnotationFontSize(double fontSize);
    void beginTextEditing(const CaptureAnnotation& annotation);
    void finishTextEditing(const std::optional<CaptureAnnotation>& result, const QUuid& id);
    // Commits every open text editor; false when one stays open (its text does not fit).
    bool endAllTextEditing();
    void annotationsDidChange(bool changed);

    // ---- Keyboard ---------------------------------------------------------------------
    bool handleKeyDown(QKeyEvent* event, QWidget* window);
    double nudgeScale() const;
    // Whether the key event's window is one of the session's windows.
    bool isSessionEvent(QWidget* window) const;

    // ---- Results ----------------------------------------------------------------------
    QImage renderImage();
    std::pair<QImage, CaptureCore::Rect> composedSource();
    void copyImage();
    void saveImage();
    void pinImage();
    void process(ProcessMode mode);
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

    // ---- Processing run -----------------------------------------------------------------
    QCoro::Task<> runProcessing(QUuid id, ProcessMode mode, QImage image);

    // ---- State read and written by the owner, the views and the tour -----------------
    const std::vector<CaptureCore::DisplaySnapshot>& snapshots() const { return m_snapshots; }
    const CaptureCore::Selection& selection() const { return m_selection; }
    CaptureCore::Selection& selection() { return m_selection; }
    const QList<QPointer<OverlayWindow>>& overlays() const { return m_overlays; }
    CaptureToolbar* toolbar() const;
    ResultPanel* result() const;

    const std::optional<CaptureTourInteraction>& tourInteraction() const { return m_tourInteraction; }
    void setTourInteraction(std::optional<CaptureTourInteraction> interaction);
    const std::optional<CaptureCore::Rect>& practiceSelectionTarget() const { return m_practiceSelectionTarget; }
    void setPracticeSelectionTarget(std::optional<CaptureCore::Rect> target);
    bool rejectedPracticeSelection() const { return m_rejectedPracticeSelection; }
    void setRejectedPracticeSelection(bool rejected) { m_rejectedPracticeSelection = rejected; }

    const QUuid& recognitionID() const { return m_recognitionID; }
    std::optional<ProcessMode> mode() const { return m_mode; }
    bool hasExplanation() const { return m_hasExplanation; }
    bool isSaving() const { return m_isSaving; }
    bool isConfiguring() const { return m_isConfiguring; }
    void setConfiguring(bool configuring) { m_isConfiguring = configuring; }
    bool ended() const { return m_ended; }
    bool started() const { return m_started; }
    bool automaticExplanationPending() const { return m_automaticExplanationPending; }
    void setAutomaticExplanationPending(bool pending) { m_automaticExplanationPending = pending; }
    const ShortcutConfiguration& shortcuts() const { return m_shortcuts; }
    void setShortcuts(const ShortcutConfiguration& shortcuts) { m_shortcuts = shortcuts; }
    QFileDialog* savePanel() const;
    QWidget* explanationPanel() const { return m_explanationPanel; }

    const AnnotationDocument& annotationDocument() const { return m_annotationDocument; }
    std::optional<AnnotationTool> annotationTool() const { return m_annotationTool; }
    const AnnotationStyle& annotationStyle() const { return m_annotationStyle; }
    AnnotationPreferences& annotationPreferences() const { return *m_annotationPreferences; }
    const std::optional<CaptureAnnotation>& annotationDraft() const { return m_annotationDraft; }
    const std::optional<QUuid>& selectedAnnotationID() const { return m_selectedAnnotationID; }
    const std::optional<QUuid>& editingTextID() const { return m_editingTextID; }
    const std::optional<AnnotationDrag>& annotationDrag() const { return m_annotationDrag; }

    // ---- Callbacks (each holding its owner weakly) ---------------------------------------
    std::function<void(ProductUsageReporter::Counter)> onUsage;
    std::function<void(const CaptureTourEvent&)> onTourEvent;
    std::function<void()> onFinish;
    std::function<void(const QImage&, const CaptureCore::Rect&)> onPin;
    std::function<void(const QImage&, const CaptureCore::Rect&)> onExplain;
    std::function<void(const CaptureCore::Rect&)> onExplainReopen;
    std::function<void()> onTextProcessing;
    // A translation or explanation ended because the hosted service needs a signed-in account.
    std::function<void()> onSignInRequired;

private:
    void sendTourEvent(const CaptureTourEvent& event);
    void sendUsage(ProductUsageReporter::Counter counter);
    std::unique_ptr<SelectionResultSnapController> makePairing(QWidget* panel);
    OverlayView* overlayView(OverlayWindow* window) const;
    void finishSaving(bool accepted, const QString& path, const QByteArray& png);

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
    void performHistory(void (AnnotationDocument::*step)());
    // Style change shared by the three setters.
    void applyAnnotationStyle(const AnnotationStyle& style);
    // The text annotation re-laid for `fontSize` inside the selection; none when it no
    // longer fits.
    std::optional<CaptureAnnotation> refittedText(
        const CaptureAnnotation& annotation, const AnnotationStyle& style) const;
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
    QPointer<CaptureToolbar> m_toolbar;
    QPointer<ResultPanel> m_result;
    QUuid m_recognitionID = QUuid::createUuid();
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
    bool m_isConfiguring = false;
    bool m_ended = false;
    bool m_started = false;
    bool m_automaticExplanationPending = false;
    ShortcutConfiguration m_shortcuts;
    QPointer<QFileDialog> m_savePanel;
    AnnotationDocument m_annotationDocument;
    std::optional<AnnotationTool> m_annotationTool;
    AnnotationStyle m_annotationStyle;
    AnnotationPreferences* m_annotationPreferences;
    std::optional<CaptureAnnotation> m_annotationDraft;
    std::optional<QUuid> m_selectedAnnotationID;
    std::optional<QUuid> m_editingTextID;
    std::optional<AnnotationDrag> m_annotationDrag;
    std::optional<CachedSource> m_cachedAnnotationSource;
    bool m_countedCapture = false;
    bool m_countedAnnotation = false;
    // Installed on the application while the session runs; sees key presses first.
    QPointer<QObject> m_keyMonitor;
};
