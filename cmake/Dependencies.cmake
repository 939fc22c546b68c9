# Every library the project uses, found once.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network Svg Concurrent Test DBus)
find_package(QCoro6 REQUIRED COMPONENTS Core Network)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-randr xcb-xkb xkbcommon xkbcommon-x11)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# The desktop portal's screenshots, decoded row by row into each screen's image.
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(CMARKGFM REQUIRED IMPORTED_TARGET libcmark-gfm)
pkg_check_modules(SYSTEMD IMPORTED_TARGET libsystemd)
# Wayland sessions: the client library, its scanner and the protocols the capture speaks.
pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
# wayland_client_protocols(TARGET XML…): the client header and code of each protocol file, made
# by wayland-scanner into TARGET's build folder and compiled into TARGET, which includes them.
function(wayland_client_protocols target)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated/wayland)
  file(MAKE_DIRECTORY ${generated})
  foreach(xml ${ARGN})
    get_filename_component(name ${xml} NAME_WE)
    add_custom_command(
      OUTPUT ${generated}/${name}-client-protocol.h ${generated}/${name}-protocol.c
      COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${generated}/${name}-client-protocol.h
      COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${generated}/${name}-protocol.c
      DEPENDS ${xml}
      VERBATIM)
    target_sources(${target} PRIVATE ${generated}/${name}-client-protocol.h ${generated}/${name}-protocol.c)
  endforeach()
  target_include_directories(${target} PRIVATE ${generated})
endfunction()
find_library(CLD2_LIBRARY NAMES cld2 REQUIRED)
find_library(CMARKGFM_EXTENSIONS_LIBRARY NAMES cmark-gfm-extensions REQUIRED)
find_package(OpenMP)

if(VANTOREL_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(VANTOREL_TESTS OR VANTOREL_BENCH)
  # The keyboard of the headless sway session (tests/e2e/wayland-sway) sends a compiled keymap.
  pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
endif()
if(VANTOREL_BENCH)
  find_package(benchmark REQUIRED)
endif()
