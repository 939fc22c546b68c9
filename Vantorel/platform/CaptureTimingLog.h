#pragma once

#include <QLoggingCategory>

// The steps of a capture from the request to the overlays' first frame, each stamped when it
// happens, for finding where the time between a hot key and the overlays goes. Off unless
// enabled (QT_LOGGING_RULES="com.vantorel.capture.timing.debug=true"), and then read with a
// message pattern that has the time to the millisecond.
Q_DECLARE_LOGGING_CATEGORY(lcCaptureTiming)
