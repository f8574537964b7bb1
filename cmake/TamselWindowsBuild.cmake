# What a cross build for 64-bit Windows (the `windows` preset, cmake/toolchains/mingw-w64-x86_64.cmake)
# adds to the project, before any target exists:
#   - the third-party prefix: scripts/build-windows-deps builds simdjson, Brotli, PCRE2, libidn2,
#     FreeType, poppler and Google Test for mingw-w64 from Debian's sources (once; later runs find its stamps), and the
#     core's find_package / pkg-config calls then find them under the same names as on Linux;
#   - the resource compiler (windres), for the test programs' own resource scripts;
#   - wine as the emulator: a test whose command is one of our programs runs under run-under-wine
#     in the build's private prefix; tests name the fixture ${TAMSEL_WINE_FIXTURE}
#     (tests/windows), which creates that prefix first and stops its wineserver at the end.
include_guard(GLOBAL)

set(TAMSEL_WINDOWS_DEPS_DIR "${PROJECT_SOURCE_DIR}/build/windows-deps" CACHE PATH
    "Prefix of the third-party libraries built for mingw-w64 by scripts/build-windows-deps")

execute_process(
  COMMAND "${PROJECT_SOURCE_DIR}/scripts/build-windows-deps" "${TAMSEL_WINDOWS_DEPS_DIR}"
  RESULT_VARIABLE tamsel_windows_deps_status)
if(NOT tamsel_windows_deps_status EQUAL 0)
  message(FATAL_ERROR "The third-party libraries for Windows could not be built "
                      "(scripts/build-windows-deps ${TAMSEL_WINDOWS_DEPS_DIR})")
endif()

list(APPEND CMAKE_FIND_ROOT_PATH "${TAMSEL_WINDOWS_DEPS_DIR}")
list(APPEND CMAKE_PREFIX_PATH "${TAMSEL_WINDOWS_DEPS_DIR}")
# pkg-config sees the prefix's .pc files only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${TAMSEL_WINDOWS_DEPS_DIR}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

enable_language(RC)

find_program(TAMSEL_WINE wine)
if(NOT TAMSEL_WINE)
  message(FATAL_ERROR "wine not found (Debian packages wine, wine64): run scripts/install-deps")
endif()
set(TAMSEL_WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix")
set(TAMSEL_WINE_FIXTURE wine_prefix)
set(TAMSEL_WINE_RUNNER "${PROJECT_SOURCE_DIR}/tests/windows/run-under-wine")
set(CMAKE_CROSSCOMPILING_EMULATOR "${TAMSEL_WINE_RUNNER};program;${TAMSEL_WINE_PREFIX}")
