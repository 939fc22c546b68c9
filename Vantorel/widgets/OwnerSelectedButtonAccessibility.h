#pragma once

class QAbstractButton;

// Qt shows a checkable button to screen readers as a check box whose only action flips its
// checked state. Our toolbar and panel buttons are checked to show a selection that only their
// owners set, and what they do is their click. A button marked here is shown as a button with
// that checked state, and pressing it through the accessibility tree clicks it.
namespace OwnerSelectedButtonAccessibility {

void mark(QAbstractButton* button);
// The same for one of a set of exclusive choices (a tool, a colour, a size): shown as a radio
// button, checked while it is the chosen one.
void markChoice(QAbstractButton* button);

}  // namespace OwnerSelectedButtonAccessibility
