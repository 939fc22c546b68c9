#pragma once

#include <QWidget>

// A transparent section of a row of buttons, holding the buttons of one choice (the tools, the
// colours, the widths) so that screen readers see them as a group with the given name. It
// paints nothing, and a press between its buttons goes on to the row beneath.
class AccessibleGroup : public QWidget {
    Q_OBJECT
public:
    AccessibleGroup(const QString& name, QWidget* parent);
};
