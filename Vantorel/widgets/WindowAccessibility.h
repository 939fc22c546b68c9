#pragma once

class QWidget;

// Qt shows a top-level window of a plain widget class to screen readers as a nameless "filler"
// (the role of a widget's inside), so a reader cannot tell the program's windows from the
// panes within them. Once installed, every window of the program is shown as a frame named by
// its title, or as a dialog when it is one (a dialog window or a modal one). Qt's own dialogs,
// message boxes, menus and pop-up lists keep the roles Qt gives them.
namespace WindowAccessibility {

// Once per process, before the first window is shown (main() does it with the look).
void install();

}  // namespace WindowAccessibility
