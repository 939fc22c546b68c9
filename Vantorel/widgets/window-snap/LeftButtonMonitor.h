#pragma once

#include <QObject>

// The one watcher of left presses and releases anywhere in the application, shared by every
// snapping controller: a press or release ends whatever drag a controller was following, so a
// drag never outlives the press that began it. It filters the application once, however many
// controllers listen. A press is seen by the filter at each object it passes on its way (the
// window, then the widget), so `leftButtonChanged` may be emitted more than once for it; its
// listeners only clear state. Main thread only.
class LeftButtonMonitor : public QObject {
    Q_OBJECT
public:
    static LeftButtonMonitor& shared();

signals:
    void leftButtonChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    LeftButtonMonitor();
};
