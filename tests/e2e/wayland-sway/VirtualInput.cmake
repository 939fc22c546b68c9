# sway_virtual_input: the pointer and keyboard of a headless sway session, a small client of
# the wlr virtual pointer and the virtual keyboard protocols (vendored beside it). The sway test
# and the Wayland bench (bench/wayland) drive the session with it.
add_executable(sway_virtual_input ${CMAKE_CURRENT_LIST_DIR}/VirtualInput.c ${CMAKE_CURRENT_LIST_DIR}/../InputLines.c)
target_include_directories(sway_virtual_input PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
wayland_client_protocols(sway_virtual_input
  ${CMAKE_CURRENT_LIST_DIR}/wlr-virtual-pointer-unstable-v1.xml
  ${CMAKE_CURRENT_LIST_DIR}/virtual-keyboard-unstable-v1.xml)
target_link_libraries(sway_virtual_input PRIVATE PkgConfig::WAYLAND PkgConfig::XKBCOMMON)
