#pragma once

class QMessageBox;
class QWidget;

// The alert that asks to delete one conversation (`all` false) or to clear them all. "取消" is
// the first and default button (Return and Escape answer it); only the destructive second
// button confirms.
namespace HistoryDeletionAlert {

// A new alert, not shown, window-modal on `parent`.
QMessageBox* make(bool all, QWidget* parent);
// Whether the alert, once finished, was answered with the destructive button.
bool confirms(const QMessageBox* alert);

}  // namespace HistoryDeletionAlert
