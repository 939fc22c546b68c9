#pragma once

#include <functional>

#include <QFuture>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include "capture-core/Geometry.h"
#include "capture-core/ProcessMode.h"
#include "capture/display/PngEncoder.h"

class PinPracticeInteractionObserver;
class PinResizeOverlay;
class PinToolbar;
class PinView;
class QClipboard;
class QFileDialog;
class QMenu;

// A captured image kept on the desktop: a frameless floating window (level 3) showing the
// image where the capture's selection was, at the selection's size in points. It moves when
// dragged, zooms with the wheel, a pinch or Ctrl+0, copies (Ctrl+C), saves as PNG (Ctrl+S) and
// closes on a double click, Esc, Ctrl+W or its context menu. Answer pins derive from it and
// replace the operations marked virtual.
//
// The owner sets `onClose` and `onProcess`, shows it with orderFront(), and releases it with
// deleteLater() from `onClose`: closing never deletes the window itself.
class PinWindow : public QWidget {
    Q_OBJECT
public:
    // `frame`: the capture's selection in global points (y up). `firstPicture`: `image` already
    // scaled to PinPlacement::firstPicturePixels(frame), made on a worker, which a large pin's
    // first frame is drawn from; without it that frame draws `image` unsmoothed.
    PinWindow(const QImage& image, const CaptureCore::Rect& frame, const QImage& firstPicture = QImage());
    ~PinWindow() override;

    // A frame of `size` about `centre` that fits the visible frame, less 8 points, of the screen
    // under the centre (never enlarged).
    static CaptureCore::Rect fittedFrame(const CaptureCore::Size& size, const CaptureCore::Point& centre);

    const QImage& image() const { return m_image; }
    // The size given at creation; Ctrl+0 returns to it.
    const CaptureCore::Size& originalSize() const { return m_originalSize; }
    // The window's frame in global points (y up).
    CaptureCore::Rect modelFrame() const;
    void setModelFrame(const CaptureCore::Rect& frame);

    // Shows the pin above other windows without taking the keyboard. A large pin on X shows once
    // its backing store's pages have been faulted in on a worker (begun at creation), tens of
    // milliseconds later, so that its first frame is drawn without stopping for each page.
    void orderFront();
    // Whether a worker is still writing a large pin's first frame (orderFront shows it after).
    bool isPreparingFirstFrame() const;
    // Waits for a first frame still being prepared before the window shows.
    void setVisible(bool visible) override;

    // Called once when the pin closes.
    std::function<void()> onClose;
    // The toolbar's OCR, translate and explain buttons.
    std::function<void(ProcessMode)> onProcess;
    // The pin practice coach while it teaches this pin.
    PinPracticeInteractionObserver* practiceInteractionObserver = nullptr;

    bool isToolbarEnabled() const { return m_toolbarEnabled; }
    void setToolbarEnabled(bool enabled) { m_toolbarEnabled = enabled; }
    bool isPresentingSheet() const { return m_presentingSheet; }
    QFileDialog* savePanel() const;
    // The toolbar window, made the first time it is shown.
    PinToolbar* pinToolbar() const;
    PinView* view() const { return m_view; }
    PinResizeOverlay* resizeOverlay() const;

    // What subclasses may change.
    virtual bool canProcessImage() const { return true; }
    virtual bool closesOnDoubleClick() const { return true; }
    virtual bool closesOnEscape() const { return true; }
    virtual void tearDown();
    virtual void updateToolbar();
    // Scales the window about its centre by `factor`, keeping both sides at 40 points or more
    // and the frame inside the screen under its centre.
    virtual void zoom(double factor);
    virtual QString copyMenuTitle() const;
    // The proposed file name, without extension.
    virtual QString saveFileBaseName() const;
    // The image copy and save use; throws when there is none.
    virtual QImage exportImage() const;
    // Clears `clipboard` and puts the pin's contents on it; throws on failure.
    virtual void copyContents(QClipboard* clipboard) const;
    // Whether the copy command copies the picture: its PNG is then encoded first (on a worker
    // when large) and the copy reports success only once the clipboard holds it. Otherwise
    // copyContents() is used at once.
    virtual bool copiesPicture() const { return true; }
    // How PNG bytes are made (Qt's writer unless replaced); it must be safe on any thread.
    void setPngEncoder(PngEncoder::Function encoder) { m_pngEncoder = std::move(encoder); }
    // The copy command, with its error shown in an alert on the pin.
    virtual void copyToGeneralPasteboard();
    // The save command.
    virtual void presentSavePanel();
    virtual QMenu* makeContextMenu();

    // The context menu's commands.
    void copy();
    void saveImageAs();
    void closePin();
    void toggleToolbar();
    // The close command: closes unless a sheet is open.
    void performClose();
    bool isCloseCommandEnabled() const;
    // Esc.
    void cancelOperation();
    // Ctrl+0: back to the size given at creation.
    void restoreOriginalSize();

    // The key equivalents (Ctrl+W, C, S, 0; Esc); true when the key was handled.
    bool performKeyEquivalent(QKeyEvent* event);

    static constexpr double kMinimumSidePoints = 40;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The mouse rules that come before the views: the context menu and the double click.
    bool handleMousePress(QMouseEvent* event);
    void showContextMenu(const QPoint& globalPosition);
    // An alert, as a sheet on the pin, built from `message`.
    void presentErrorSheet(const QString& message);
    void sheetWillBegin();
    void sheetDidEnd();
    void finishSaving(int response, const QString& path, const QByteArray& png);
    static QCoro::Task<> copyPicture(QPointer<PinWindow> pin, QImage image, quint64 run);
    static QCoro::Task<> encodeThenSave(QPointer<PinWindow> pin, QImage image);
    // Writes the chosen file on a worker; a failure is shown on the pin when it is still open.
    static QCoro::Task<> writeSavedFile(QPointer<PinWindow> pin, QString path, QByteArray png);
    void openSavePanel(const QByteArray& png);
    void prepareBackingStore();
    void awaitFirstUpload();

    const QImage m_image;
    const CaptureCore::Size m_originalSize;
    PinView* m_view = nullptr;
    QPointer<QFileDialog> m_savePanel;
    PngEncoder::Function m_pngEncoder = &PngEncoder::standard;
    quint64 m_copyRun = 0;  // a later copy supersedes one still encoding
    bool m_encodingSave = false;
    QPointer<PinToolbar> m_toolbar;
    bool m_toolbarEnabled = false;
    bool m_presentingSheet = false;
    bool m_closed = false;
    QFuture<void> m_backingStorePreparation;
    bool m_ordersFrontWhenPrepared = false;
    bool m_awaitsFirstUpload = false;
    QFuture<void> m_firstUpload;
    bool m_holdsUpdate = false;
};
