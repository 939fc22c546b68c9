# vantorel_library(NAME <target> [DIR <dir>] [EXCLUDE <subfolders…>] [DEPS <targets…>]
#                  [PRIVATE_DEPS <targets…>])
# One static library made of every source file in a folder and its subfolders (less the
# subfolders named in EXCLUDE, which are libraries of their own), so a new type is added by
# adding its header/source pair, without touching CMake. Every library includes from the one
# root Vantorel/, so an include names its layer: #include "platform/UserDefaults.h".
# vantorel_layer_check(SOURCE_ROOT <dir> RANKS <rank>…)
# The layer rule as a step of every build: the target vantorel_layers runs
# tests/layers/check_layers.py over <dir>/Vantorel whenever a source file changes, and every
# vantorel_library waits for it, so an include that breaks the rule fails the build. Each RANKS
# entry is one rank's layers separated by blanks, from the bottom up; the same arguments are kept
# in the global property VANTOREL_LAYER_CHECK_ARGUMENTS for the tests that run the check.
function(vantorel_layer_check)
  cmake_parse_arguments(ARG "" "SOURCE_ROOT" "RANKS" ${ARGN})
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(script ${PROJECT_SOURCE_DIR}/tests/layers/check_layers.py)
  set(rank_arguments "")
  foreach(rank ${ARG_RANKS})
    list(APPEND rank_arguments --rank "${rank}")
  endforeach()
  set_property(GLOBAL PROPERTY VANTOREL_LAYER_CHECK_ARGUMENTS ${rank_arguments})
  file(GLOB_RECURSE checked CONFIGURE_DEPENDS
    ${ARG_SOURCE_ROOT}/Vantorel/*.h ${ARG_SOURCE_ROOT}/Vantorel/*.cpp ${ARG_SOURCE_ROOT}/Vantorel/*.c
    ${ARG_SOURCE_ROOT}/Vantorel/*.inc)
  set(stamp ${CMAKE_BINARY_DIR}/layers/layers-hold.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/layers
    COMMAND Python3::Interpreter ${script} ${ARG_SOURCE_ROOT} ${rank_arguments} --stamp ${stamp}
    DEPENDS ${checked} ${script}
    COMMENT "Checking that every include keeps to its layer"
    VERBATIM)
  add_custom_target(vantorel_layers DEPENDS ${stamp})
endfunction()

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
  # Nothing is compiled before the layer rule holds (vantorel_layer_check).
  add_dependencies(${ARG_NAME} vantorel_layers)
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
