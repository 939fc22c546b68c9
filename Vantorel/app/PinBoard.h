#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>

#include "capture-core/Geometry.h"

class AppDelegate;
class PinWindow;

// The screenshots pinned to the desktop, oldest first: it presents each new pin, wires its
// processing, and closes them all. The delegate owns it, and the pins while they are open.
class PinBoard : public QObject {
    Q_OBJECT
public:
    explicit PinBoard(AppDelegate& delegate);
    ~PinBoard() override;

    // `firstPicture`: see PinWindow.
    void presentPin(const QImage& image, const CaptureCore::Rect& frame, const QImage& firstPicture = QImage());
    // Closes every pin, and the conversation cards pinned to the desktop unless quitting.
    void closePins();
    // The open pins, oldest first.
    QList<PinWindow*> pins() const;

private:
    AppDelegate& m_delegate;
    QList<QPointer<PinWindow>> m_pins;
};
