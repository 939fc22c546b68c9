#pragma once

#include <functional>

#include <QPainterPath>
#include <QRectF>
#include <QWidget>

#include "onboarding/SpotlightGeometry.h"
#include "shell/AppLanguage.h"

class ActionButton;
class QLabel;

// The spotlight tour's callout: a small dark card beside the hole with a stage badge, a title,
// a detail and an optional Next button, and an arrow pointing at the hole. The tour writes its
// texts; position() sizes and places it.
class SpotlightCalloutWindow : public QWidget {
    Q_OBJECT
public:
    explicit SpotlightCalloutWindow(AppLanguage language);

    AppLanguage language() const { return m_language; }
    // Texts are shown as given (already looked up).
    void setBadge(const QString& text);
    void setTexts(const QString& title, const QString& detail);
    // An empty title hides the button.
    void setButtonTitle(const QString& title);

    // Sizes and places the card beside `target` on `screen` and lays out its contents.
    void position(const QRectF& target, const QRectF& screen);

    bool arrowUp() const { return m_layout.arrowUp; }
    double arrowCenterX() const { return m_layout.arrowCenterX; }
    QLabel* badgeLabel() const { return m_badge; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* detailLabel() const { return m_detail; }
    ActionButton* nextButton() const { return m_next; }

    std::function<void()> onNextHandler;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPainterPath cardPath() const;

    AppLanguage m_language;
    QWidget* m_badgeContainer = nullptr;
    QLabel* m_badge = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
    ActionButton* m_next = nullptr;
    SpotlightGeometry::Callout m_layout;
};
