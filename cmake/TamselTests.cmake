# tamsel_discover_tests(<target> [gtest_discover_tests arguments...])
# Registers a Google Test program with ctest. A native build lists every case as a test of its
# own (gtest_discover_tests, arguments passed on; the cases are listed with a generous bound). A cross build for Windows runs the
# program once, under wine, as one test named <TEST_PREFIX><target> with the given PROPERTIES:
# a wine start per case would cost minutes, and listing the cases would need wine at build time.
# Such a test requires the fixture that creates the wine prefix (TAMSEL_WINE_FIXTURE); a test
# added with plain add_test in a Windows build names it itself.
include_guard(GLOBAL)
include(GoogleTest)

function(tamsel_discover_tests target)
  if(NOT CMAKE_CROSSCOMPILING)
    # Listing the cases runs the program at build time: on a loaded machine a program that links
    # the web engine takes longer to start than the module's 5 s.
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 ${ARGN})
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_PRETTY_TYPES;NO_PRETTY_VALUES"
    "TEST_PREFIX;TEST_SUFFIX;DISCOVERY_TIMEOUT;DISCOVERY_MODE;WORKING_DIRECTORY;TEST_LIST;XML_OUTPUT_DIR"
    "EXTRA_ARGS;PROPERTIES;TEST_FILTER")
  set(name "${arg_TEST_PREFIX}${target}${arg_TEST_SUFFIX}")
  add_test(NAME "${name}" COMMAND ${target} ${arg_EXTRA_ARGS})
  # A case that hangs under wine fails in minutes, not at ctest's default of 25.
  set_tests_properties("${name}" PROPERTIES TIMEOUT 600)
  if(arg_WORKING_DIRECTORY)
    set_tests_properties("${name}" PROPERTIES WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}")
  endif()
  if(arg_PROPERTIES)
    set_tests_properties("${name}" PROPERTIES ${arg_PROPERTIES})
  endif()
  set_property(TEST "${name}" APPEND PROPERTY FIXTURES_REQUIRED ${TAMSEL_WINE_FIXTURE})
endfunction()
