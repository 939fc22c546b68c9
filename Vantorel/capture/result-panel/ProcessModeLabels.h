#pragma once

#include <QString>

#include "capture-core/ProcessMode.h"

// How the result panel is labelled for a mode: its title, the text view's accessible name and
// the copy button's label, as source texts of the text lookup.
namespace ProcessModeLabels {
QString titleSource(ProcessMode mode);
QString copyLabelSource(ProcessMode mode);
// What the text view holds, its accessible name: the title names the action that made it.
QString resultNameSource(ProcessMode mode);
}  // namespace ProcessModeLabels
