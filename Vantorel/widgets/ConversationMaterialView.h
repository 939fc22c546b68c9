#pragma once

#include <QPainterPath>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include "widgets/WindowDrag.h"

// The content surface of a ConversationMaterialView: a faintly lit rounded surface with a thin
// gradient rim, on which owners place their widgets. Dragging the surface itself (not a
// control on it) moves a movable window; the press goes no further either way.
class ConversationContentSurface : public QWidget {
    Q_OBJECT
public:
    explicit ConversationContentSurface(QWidget* parent = nullptr);

    // The rim's outline: a rounded rectangle over the bounds inset by a quarter point; empty
    // for empty bounds.
    const QPainterPath& rimPath() const { return m_rimPath; }
    void setRimPath(const QPainterPath& path);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPainterPath m_rimPath;
    WindowDrag m_drag;
};

// The dark translucent rounded backdrop of the result panel, the conversation panel, answer
// pins and the pin toolbar. It fills its bounds with a dark material, shown only inside a
// rounded rectangle of radius 10; where the window is not translucent (no compositor) the
// material is opaque. Owners add their widgets to contentSurface() and set the view's geometry;
// the surface always covers the whole view. It starts with a zero size and grows and shrinks
// with its parent, keeping its margins, until its owner sets its geometry again.
class ConversationMaterialView : public QWidget {
    Q_OBJECT
public:
    explicit ConversationMaterialView(QWidget* parent = nullptr);

    ConversationContentSurface* contentSurface() const { return m_contentSurface; }
    // Brings the surface, the mask and the rim in line with the current size.
    void updateLayers();
    // The size the current mask was made for; empty until the view first has a positive size.
    QSize maskSize() const { return m_maskSize; }
    // The rounded rectangle the material shows through.
    const QPainterPath& maskPath() const { return m_maskPath; }

    static constexpr qreal kCornerRadiusPoints = 10;
    static constexpr qreal kRimWidthPoints = 0.5;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void watchParent();

    ConversationContentSurface* m_contentSurface = nullptr;
    QPointer<QWidget> m_watchedParent;
    bool m_hasInstalledSurface = false;
    QSize m_maskSize;
    QPainterPath m_maskPath;
};
