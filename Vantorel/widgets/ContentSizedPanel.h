#pragma once

#include <memory>
#include <optional>

#include <QSizeF>
#include <QWidget>

#include "widgets/WindowDrag.h"

class CloseCommandMonitor;

// A floating panel whose size is decided only by its content: the owner lays out the content
// and calls fit(); from then on nobody else can resize it, and it keeps its top edge when it
// grows or shrinks. Non-activating (shown without taking the keyboard, which it takes when
// clicked), at the floating level on every desktop, dark, translucent where the desktop
// composites, and movable by dragging its background. Its close command (Ctrl+W) and Esc act
// as cancel. The base of the result panel and the conversation panel.
class ContentSizedPanel : public QWidget {
    Q_OBJECT
public:
    ContentSizedPanel(const QString& title, const QSizeF& contentSize, QWidget* parent = nullptr);
    ~ContentSizedPanel() override;

    // The frame size fixed by the last fit(); empty before the first one.
    const std::optional<QSizeF>& fittedFrameSize() const { return m_fittedFrameSize; }
    // Sizes the panel to `contentSize` (points), keeping its left and top edges. A width or
    // height that is not a finite number above 0 changes nothing.
    virtual void fit(const QSizeF& contentSize);
    // Resizes the panel before its first fit; ignored afterwards.
    void setContentSize(const QSizeF& contentSize);

    // The close command: cancelOperation() unless a sheet is attached.
    void performClose();
    // Whether the close command does anything now (no sheet attached).
    bool isCloseCommandEnabled() const;

    bool isMovable() const;
    void setMovable(bool movable);
    // Whether the panel's background is see-through (the desktop composites).
    bool isTranslucent() const { return m_translucent; }

protected:
    // Esc and the close command end here. Subclasses hide the panel and cancel their work.
    virtual void cancelOperation();

    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<QSizeF> m_fittedFrameSize;
    std::unique_ptr<CloseCommandMonitor> m_closeCommandMonitor;
    WindowDrag m_drag;
    bool m_translucent = false;
};
