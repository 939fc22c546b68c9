#include "app/PinBoard.h"

#include "app/AppDelegate.h"
#include "conversations/coordinator/ConversationDesk.h"
#include "pins/PinProcessingController.h"
#include "pins/PinWindow.h"
#include "usage/ProductUsageReporter.h"

PinBoard::PinBoard(AppDelegate& delegate)
    : QObject(&delegate)
    , m_delegate(delegate)
{ }

PinBoard::~PinBoard()
{
    // The pins have no Qt parent.
    for (const QPointer<PinWindow>& pin : std::as_const(m_pins)) {
        if (pin) {
            pin->onClose = nullptr;
            delete pin.data();
        }
    }
}

QList<PinWindow*> PinBoard::pins() const
{
    QList<PinWindow*> open;
    for (const QPointer<PinWindow>& pin : m_pins) {
        if (pin)
            open.append(pin.data());
    }
    return open;
}

void PinBoard::presentPin(const QImage& image, const CaptureCore::Rect& frame, const QImage& firstPicture)
{
    auto* pin = new PinWindow(image, frame, firstPicture);
    const QPointer<PinBoard> board(this);
    const QPointer<AppDelegate> delegate(&m_delegate);
    const QPointer<PinWindow> weakPin(pin);
    pin->onProcess = [delegate, weakPin](ProcessMode mode) {
        if (delegate && delegate->pinProcessing() && weakPin)
            delegate->pinProcessing()->process(mode, weakPin);
    };
    pin->onClose = [board, weakPin] {
        if (board) {
            board->m_pins.removeIf(
                [&weakPin](const QPointer<PinWindow>& entry) { return entry.isNull() || entry == weakPin; });
        }
        // Released later: the pin is closing from one of its own handlers.
        if (weakPin)
            weakPin->deleteLater();
    };
    m_pins.append(pin);
    pin->orderFront();
    m_delegate.usageReporter().record(ProductUsageReporter::Counter::pin);
}

void PinBoard::closePins()
{
    const QList<QPointer<PinWindow>> open = m_pins;
    for (const QPointer<PinWindow>& pin : open) {
        if (pin)
            pin->close();
    }
    // The conversation cards pinned to the desktop close with them; while quitting they stay
    // stored for the next launch and go with the coordinator.
    if (m_delegate.conversations() && !m_delegate.terminating())
        m_delegate.conversations()->closeReadingCards();
}
