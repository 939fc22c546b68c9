#pragma once

#include <string>
#include <vector>

#include "capture-core/Geometry.h"

namespace CaptureCore {

// Puts recognised text pieces back into reading order: pieces on one line joined left to
// right, lines top to bottom.
class TextRows {
public:
    TextRows() = delete;

    // A recognised piece: its bounding box (y up; any unit) and its text (UTF-8).
    struct Piece {
        Rect box;
        std::string text;
    };

    static constexpr const char* kSeparator = "  ";

    static std::vector<std::string> rows(const std::vector<Piece>& pieces);
};

}  // namespace CaptureCore
