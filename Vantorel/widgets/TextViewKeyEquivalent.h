#pragma once

class QClipboard;
class QKeyEvent;
class QWidget;

// The shared Ctrl+C / Ctrl+A routine of panels with selectable text: with exactly Ctrl held
// (of Shift, Ctrl, Alt and Meta), copies the focused selectable text view's selection to
// `clipboard` or selects all its text. Returns true when it handled the event; Ctrl+C is
// consumed even when nothing is selected.
bool handleTextViewKeyEquivalent(const QKeyEvent* event, QWidget* window, QClipboard* clipboard);
