/*
 * Defines the category; QtInfoMsg leaves its debug messages off by default.
 */
#include "platform/CaptureTimingLog.h"

Q_LOGGING_CATEGORY(lcCaptureTiming, "com.vantorel.capture.timing", QtInfoMsg)
