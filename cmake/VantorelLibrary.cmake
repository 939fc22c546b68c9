# vantorel_library(NAME <target> [DIR <dir>] [EXCLUDE <subfolders…>] [DEPS <targets…>]
#                  [PRIVATE_DEPS <targets…>])
# One static library made of every source file in a folder and its subfolders (less the
# subfolders named in EXCLUDE, which are libraries of their own), so a new type is added by
# adding its header/source pair, without touching CMake. Every library includes from the one
# root Vantorel/, so an include names its layer: #include "platform/UserDefaults.h".
function(vantorel_library)
  cmake_parse_arguments(ARG "" "NAME;DIR" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.h ${ARG_DIR}/*.c)
  list(FILTER sources INCLUDE REGEX "\\.(cpp|c|h)$")
  foreach(excluded ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${ARG_DIR}/${excluded}/")
  endforeach()
  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.(cpp|c)$")
  if(compiled)
    add_library(${ARG_NAME} STATIC ${sources})
    target_include_directories(${ARG_NAME} PUBLIC ${VANTOREL_INCLUDE_ROOT})
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    # A folder whose subsystem is not built yet: headers only.
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${VANTOREL_INCLUDE_ROOT})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vantorel_test(NAME <exe> SOURCES <files…> DEPS <targets…> [TIMEOUT <s>])
# A GoogleTest program registered with CTest. Widget tests run on the offscreen platform and
# every test gets its own HOME and XDG folders (tests/TestEnvironment.cmake sets them up).
# Seconds the listing of a test executable's tests may take after it is built. A sanitizer
# build's listing takes seconds of start-up; on a loaded two-core builder that stretched past a
# minute, and a timed-out listing fails the build.
set(VANTOREL_TEST_DISCOVERY_TIMEOUT 600)

function(vantorel_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  set(extra_properties "")
  if(ARG_TIMEOUT)
    list(APPEND extra_properties TIMEOUT ${ARG_TIMEOUT})
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} vantorel_test_main GTest::gtest GTest::gmock)
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_TIMEOUT ${VANTOREL_TEST_DISCOVERY_TIMEOUT}
    PROPERTIES
      LABELS "unit;${ARG_LABELS}"
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;DBUS_SESSION_BUS_ADDRESS=disabled:;VANTOREL_SOURCE_DIR=${PROJECT_SOURCE_DIR};VANTOREL_BINARY_DIR=${PROJECT_BINARY_DIR}"
      ${extra_properties})
endfunction()

# vantorel_e2e_test(NAME <name> SCRIPT <file>)
# An end-to-end test: a bash script that sources tests/e2e/e2e-lib.sh, starts its own Xvfb
# (and tray host, D-Bus session, stub servers) and drives the real program. End-to-end tests
# hold one CTest resource, so no two of them run at once (unit tests still run beside one), and
# share one time limit: each waits on what it observes, never on the clock, so a slow machine
# only makes them slower, and the limit is only there to end a hung run.
set(VANTOREL_E2E_TIMEOUT 900 CACHE STRING "Seconds an end-to-end test may run before CTest ends it")
function(vantorel_e2e_test)
  cmake_parse_arguments(ARG "" "NAME;SCRIPT" "" ${ARGN})
  add_test(NAME ${ARG_NAME} COMMAND bash ${ARG_SCRIPT})
  set_tests_properties(${ARG_NAME} PROPERTIES
    LABELS "e2e"
    RESOURCE_LOCK vantorel_e2e
    TIMEOUT ${VANTOREL_E2E_TIMEOUT}
    ENVIRONMENT "VANTOREL_SOURCE_DIR=${PROJECT_SOURCE_DIR};VANTOREL_BINARY_DIR=${PROJECT_BINARY_DIR};VANTOREL_BIN=$<TARGET_FILE:vantorel>;E2E_LIB=${PROJECT_SOURCE_DIR}/tests/e2e/e2e-lib.sh")
endfunction()
