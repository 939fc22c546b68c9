#pragma once

#include <optional>
#include <vector>

#include <QPoint>
#include <QString>

// Which compositor output each of the program's screens shows. A native Wayland client's
// screens carry the outputs' names; an X client under Xwayland may see other names (XWAYLAND0,
// …), and then the screens are matched to the outputs by their places in the layout, which keep
// their order in both coordinate systems even where Xwayland scales them.
class OutputMatching {
public:
    struct Place {
        QString name;
        // The top-left corner in the coordinates of its own side (Qt's or the compositor's).
        QPoint origin;
    };

    // For each screen, the index of its output in `outputs`, or nothing. By name when every
    // screen's name is an output's; else, with as many screens as outputs, by the order of their
    // top-left corners (left to right, then top to bottom); else nothing for the screens whose
    // name names no output.
    static std::vector<std::optional<size_t>> match(
        const std::vector<Place>& screens, const std::vector<Place>& outputs);
};
