#pragma once

#include <array>
#include <string_view>

// The shortcut actions a launch can run (`vantorel --capture`), by their raw names: the global
// hot keys' actions. Pin belongs to the window that shows it, so it has no option. Plain C++:
// the launcher reads it too, to know which launches to hand over without the program.
namespace LaunchActions {

inline constexpr std::array<std::string_view, 2> kNames = {"capture", "explain"};

}  // namespace LaunchActions
