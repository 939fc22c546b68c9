/*
 * Decodes a PNG, works out its size in points and shows it in a tool window placed beside a parent
 * widget. After create(), control arrives by two routes: the view's callbacks and event filters on
 * the panel and the parent. m_hasUserGeometry decides who controls the frame: while it is false,
 * parent moves and toggle() dock the panel again; once true, the user's frame is kept.
 * m_hasPresented pairs each show with a single report of hiding. Frame changes made here end in
 * refreshFit(), so that the magnification follows the new size.
 */
#include "conversations/history/SourceImagePreviewController.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "conversations/history/SourceImagePreviewGeometry.h"
#include "conversations/history/SourceImagePreviewView.h"
#include "shell/LocalizedText.h"

using namespace SourceImagePreviewGeometry;

namespace {

// QImage gives its resolution in dots per metre: 5669 × 0.0254 is about 144 dots per inch.
constexpr qreal kMetersPerInch = 0.0254;

}  // namespace

std::unique_ptr<SourceImagePreviewController> SourceImagePreviewController::create(
    QWidget* parent, const QByteArray& png, std::optional<QSizeF> imagePointSize)
{
    if (png.isEmpty())
        return nullptr;
    QBuffer buffer;
    buffer.setData(png);
    QImageReader reader(&buffer);
    const QImage image = reader.read();
    if (image.isNull())
        return nullptr;
    // Left empty when the image reports no positive resolution, so that the size calculation can
    // fall back to the screen's scale.
    std::optional<qreal> dotsPerInch;
    if (image.dotsPerMeterX() > 0)
        dotsPerInch = image.dotsPerMeterX() * kMetersPerInch;
    QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    const qreal scale = screen ? screen->devicePixelRatio() : 1;
    const QSizeF size = SourceImagePreviewGeometry::imagePointSize(image.size(), imagePointSize, dotsPerInch, scale);
    return std::unique_ptr<SourceImagePreviewController>(new SourceImagePreviewController(parent, image, size));
}

SourceImagePreviewController::SourceImagePreviewController(QWidget* parent, QImage image, QSizeF imageSize)
    : m_parent(parent)
    , m_imageSize(imageSize)
{
    // No Qt parent: the unique_ptr owns the panel, and a parent widget would delete it too. The
    // layout and the view are its children and go with it.
    m_panel = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    m_panel->setWindowTitle(localizedText(QStringLiteral("原截图预览")));
    m_panel->installEventFilter(this);
    auto* layout = new QVBoxLayout(m_panel.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new SourceImagePreviewView(std::move(image), imageSize, m_panel.get());
    layout->addWidget(m_view);
    // A guarded pointer reads null once the controller is destroyed, so a late callback does
    // nothing.
    const QPointer<SourceImagePreviewController> self(this);
    m_view->onDismiss = [self] {
        if (self)
            self->dismiss();
    };
    m_view->onBeginUserGeometry = [self] {
        if (self)
            self->beginUserGeometry();
    };
    m_view->onResize = [self](QRectF frame) {
        if (self)
            self->applyUserFrame(frame);
    };
    m_view->onDoubleClickNaturalSize = [self] {
        if (self)
            self->restoreNaturalSize();
    };
    if (m_parent)
        m_parent->installEventFilter(this);
    placeBesideParent();
}

SourceImagePreviewController::~SourceImagePreviewController()
{
    if (m_parent)
        m_parent->removeEventFilter(this);
    m_panel->removeEventFilter(this);
}

bool SourceImagePreviewController::isVisible() const
{
    return m_panel->isVisible();
}

QRectF SourceImagePreviewController::visibleFrameOf(const QWidget* widget) const
{
    QScreen* screen = widget && widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    return screen ? QRectF(screen->availableGeometry()) : kFallbackScreen;
}

void SourceImagePreviewController::placeBesideParent()
{
    if (!m_parent)
        return;
    const QRectF visible = visibleFrameOf(m_parent);
    const QSizeF size = fittedSize(m_imageSize, visible);
    m_panel->setGeometry(besideParentFrame(QRectF(m_parent->frameGeometry()), size, visible).toRect());
    m_view->refreshFit();
}

// For a panel the user has placed and shows again: screens may have been removed or resized while
// it was hidden. With no screens listed the frame is left alone.
void SourceImagePreviewController::keepOnScreen()
{
    QList<QRectF> frames;
    for (QScreen* screen : QGuiApplication::screens())
        frames.append(screen->availableGeometry());
    if (frames.isEmpty())
        return;
    m_panel->setGeometry(onScreenFrame(QRectF(m_panel->geometry()), frames).toRect());
    m_view->refreshFit();
}

void SourceImagePreviewController::toggle()
{
    if (m_panel->isVisible()) {
        dismiss();
        return;
    }
    if (!m_parent || !m_parent->isVisible())
        return;
    // Taken from the parent at each show, so that the panel does not sink behind a parent that
    // stays on top. It has to come before show(), because changing a window flag hides the widget.
    m_panel->setWindowFlag(Qt::WindowStaysOnTopHint, bool(m_parent->windowFlags() & Qt::WindowStaysOnTopHint));
    if (m_hasUserGeometry)
        keepOnScreen();
    else
        placeBesideParent();
    m_hasPresented = true;
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
    if (onVisibilityChanged)
        onVisibilityChanged(true);
}

void SourceImagePreviewController::dismiss()
{
    // Read before hiding, as a hidden window is no longer active. Without this test, dismissing an
    // inactive panel would pull the user out of another window.
    const bool wasActive = m_panel->isActiveWindow();
    hide();
    if (wasActive && m_parent && m_parent->isVisible())
        m_parent->activateWindow();
}

void SourceImagePreviewController::hide()
{
    // Cleared before the callback runs, so that a second hide(), from a Close event or from the
    // callback itself, reports nothing more.
    const bool presented = std::exchange(m_hasPresented, false);
    m_panel->hide();
    if (presented && onVisibilityChanged)
        onVisibilityChanged(false);
}

void SourceImagePreviewController::beginUserGeometry()
{
    m_hasUserGeometry = true;
}

void SourceImagePreviewController::applyUserFrame(const QRectF& frame)
{
    m_panel->setGeometry(frame.toRect());
    m_view->refreshFit();
}

// Counts as a user choice: the parent's next move will not dock the panel again.
void SourceImagePreviewController::restoreNaturalSize()
{
    const QRectF visible = visibleFrameOf(m_panel.get());
    const QSizeF size = fittedSize(m_imageSize, visible);
    m_hasUserGeometry = true;
    // The top-left corner stays where it is.
    const QRectF frame(QPointF(m_panel->geometry().topLeft()), size);
    m_panel->setGeometry(clamp(
        frame, visible.adjusted(kScreenMarginPoints, kScreenMarginPoints, -kScreenMarginPoints, -kScreenMarginPoints))
                             .toRect());
    m_view->refreshFit();
}

bool SourceImagePreviewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_panel.get()) {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Other bits, such as the keypad's, are masked out. Ctrl+W must then match exactly, so
            // Ctrl+Shift+W does nothing, while Escape works with any modifiers.
            const Qt::KeyboardModifiers modifiers = key->modifiers()
                & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
            if (key->key() == Qt::Key_Escape || (key->key() == Qt::Key_W && modifiers == Qt::ControlModifier)) {
                dismiss();
                return true;
            }
        } else if (event->type() == QEvent::Close) {
            // Keeps the visibility report in step when the window system closes the panel; the
            // event then goes on to its normal handling.
            hide();
        }
        return false;
    }
    if (watched == m_parent) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ScreenChangeInternal:
            if (!m_hasUserGeometry)
                placeBesideParent();
            break;
        case QEvent::Close:
            // A closed parent is forgotten: with m_parent null, toggle() no longer shows the panel
            // and placeBesideParent() returns at once.
            hide();
            m_parent->removeEventFilter(this);
            m_parent = nullptr;
            break;
        default:
            break;
        }
    }
    return false;
}
