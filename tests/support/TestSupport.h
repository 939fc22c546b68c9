#pragma once

#include <QString>

class QFileDialog;

namespace TestSupport {
// The private home of this test process (HOME, and the XDG folders below it).
QString homeDirectory();
// The source tree's root, for fixtures.
QString sourceDirectory();
// The build tree's root, for the built program and helpers.
QString binaryDirectory();
// Types `name` into a file dialog's name field as a user does: the field then has the focus.
void typeFileName(QFileDialog* dialog, const QString& name);
}  // namespace TestSupport
