# sway_virtual_input: the pointer and keyboard of a headless sway session, a small client of
# the wlr virtual pointer and the virtual keyboard protocols (vendored beside it). The sway test
# and the Wayland bench (bench/wayland) drive the session with it.
set(virtual_input_generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${virtual_input_generated})
set(virtual_input_sources ${CMAKE_CURRENT_LIST_DIR}/VirtualInput.c)
foreach(protocol wlr-virtual-pointer-unstable-v1 virtual-keyboard-unstable-v1)
  set(xml ${CMAKE_CURRENT_LIST_DIR}/${protocol}.xml)
  add_custom_command(
    OUTPUT ${virtual_input_generated}/${protocol}-client-protocol.h ${virtual_input_generated}/${protocol}-protocol.c
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${virtual_input_generated}/${protocol}-client-protocol.h
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${virtual_input_generated}/${protocol}-protocol.c
    DEPENDS ${xml}
    VERBATIM)
  list(APPEND virtual_input_sources
    ${virtual_input_generated}/${protocol}-client-protocol.h ${virtual_input_generated}/${protocol}-protocol.c)
endforeach()
add_executable(sway_virtual_input ${virtual_input_sources})
target_include_directories(sway_virtual_input PRIVATE ${virtual_input_generated})
target_link_libraries(sway_virtual_input PRIVATE PkgConfig::WAYLAND PkgConfig::XKBCOMMON)
