#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSizeF>

class QWidget;
class SourceImagePreviewView;

// The screenshot a conversation started from, in a borderless panel docked beside its parent
// window (a reading card). The panel follows the parent's moves until the user moves or
// resizes it; from then on it stays where it was left, kept on screen. Esc, Ctrl+W and the
// close button hide it. Main thread only.
class SourceImagePreviewController : public QObject {
    Q_OBJECT
public:
    // None when `png` is empty or holds no image.
    static std::unique_ptr<SourceImagePreviewController> create(
        QWidget* parent, const QByteArray& png, std::optional<QSizeF> imagePointSize);
    ~SourceImagePreviewController() override;

    // Shows a hidden preview (beside a visible parent) or dismisses a visible one.
    void toggle();
    // Hides without handing the keyboard back; reports false once after a show.
    void hide();
    bool isVisible() const;
    bool hasUserGeometry() const { return m_hasUserGeometry; }
    QSizeF imageSize() const { return m_imageSize; }
    QWidget* panel() const { return m_panel.get(); }
    SourceImagePreviewView* view() const { return m_view; }

    // True after a show, false after a hide that follows one.
    std::function<void(bool visible)> onVisibilityChanged;

    // Puts the panel beside the parent at the image's fitted size.
    void placeBesideParent();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SourceImagePreviewController(QWidget* parent, QImage image, QSizeF imageSize);
    void dismiss();
    void beginUserGeometry();
    void applyUserFrame(const QRectF& frame);
    void keepOnScreen();
    void restoreNaturalSize();
    QRectF visibleFrameOf(const QWidget* widget) const;

    QPointer<QWidget> m_parent;
    std::unique_ptr<QWidget> m_panel;
    SourceImagePreviewView* m_view = nullptr;
    QSizeF m_imageSize;
    bool m_hasUserGeometry = false;
    bool m_hasPresented = false;
};
