#pragma once

#include <QString>

namespace TestSupport {
// The private home of this test process (HOME, and the XDG folders below it).
QString homeDirectory();
// The source tree's root, for fixtures.
QString sourceDirectory();
// The build tree's root, for the built program and helpers.
QString binaryDirectory();
}  // namespace TestSupport
