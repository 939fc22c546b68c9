#pragma once

#include <QString>

// The name of the current phase of one request, shared by its elapsed-time ticker (which
// reads it) and its progress handler (which writes it).
struct RequestPhaseLabel {
    QString text;
};
