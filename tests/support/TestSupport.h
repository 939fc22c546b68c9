#pragma once

#include <QString>

class QFileDialog;

namespace TestSupport {
// How long a test waits for something it expects to happen. A wait ends as soon as the thing
// happens, so this long limit costs nothing on a quiet machine; it only keeps a test green on
// one so busy that a step takes many seconds. Waits that expect nothing to happen keep short
// limits of their own.
inline constexpr int kPatientWaitMs = 120000;

// The private home of this test process (HOME, and the XDG folders below it).
QString homeDirectory();
// The source tree's root, for fixtures.
QString sourceDirectory();
// The build tree's root, for the built program and helpers.
QString binaryDirectory();
// Types `name` into a file dialog's name field as a user does: the field then has the focus.
void typeFileName(QFileDialog* dialog, const QString& name);
// Leaves a socket file at `path` with nobody behind it, as an instance that was killed does.
void leaveStaleSocket(const QString& path);
}  // namespace TestSupport
