#pragma once

#include <QWidget>

// A hairline separator of the capture toolbar and its options row: a box filled with the
// dark appearance's separator colour. It takes no mouse input.
class SeparatorBox : public QWidget {
    Q_OBJECT
public:
    explicit SeparatorBox(const QRect& frame, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
