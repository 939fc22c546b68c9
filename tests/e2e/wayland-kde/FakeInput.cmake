# kde_fake_input: the pointer and keyboard of a headless KWin, a small client of KWin's fake-input
# protocol (its XML from Debian's plasma-wayland-protocols). The KDE test and the Wayland bench
# (bench/wayland) drive the session with it; without the protocols nothing is built and the test
# says so when it skips.
find_package(PlasmaWaylandProtocols QUIET)
if(PlasmaWaylandProtocols_FOUND AND EXISTS "${PLASMA_WAYLAND_PROTOCOLS_DIR}/fake-input.xml")
  add_executable(kde_fake_input ${CMAKE_CURRENT_LIST_DIR}/FakeInput.c ${CMAKE_CURRENT_LIST_DIR}/../InputLines.c)
  target_include_directories(kde_fake_input PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  wayland_client_protocols(kde_fake_input ${PLASMA_WAYLAND_PROTOCOLS_DIR}/fake-input.xml)
  target_link_libraries(kde_fake_input PRIVATE PkgConfig::WAYLAND PkgConfig::XKBCOMMON)
endif()
