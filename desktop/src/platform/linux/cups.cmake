# tamsel_cups: the spooler seam on libcups. Debian's libcups2-dev ships no cups.pc, so the
# pkg-config lookup falls back to the header and library it installs.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(TAMSEL_LIBCUPS QUIET IMPORTED_TARGET cups)
endif()

add_library(tamsel_cups STATIC "${CMAKE_CURRENT_LIST_DIR}/cups_spooler.cpp"
                               "${CMAKE_CURRENT_LIST_DIR}/cups_events.cpp")
target_link_libraries(tamsel_cups PUBLIC tamsel_print)
# The scheduler's D-Bus notifier is heard through GIO.
pkg_check_modules(TAMSEL_CUPS_GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(tamsel_cups PRIVATE PkgConfig::TAMSEL_CUPS_GIO)

if(TAMSEL_LIBCUPS_FOUND)
  target_link_libraries(tamsel_cups PRIVATE PkgConfig::TAMSEL_LIBCUPS)
else()
  find_path(TAMSEL_CUPS_INCLUDE_DIR cups/cups.h REQUIRED)
  find_library(TAMSEL_CUPS_LIBRARY cups REQUIRED)
  target_include_directories(tamsel_cups SYSTEM PRIVATE "${TAMSEL_CUPS_INCLUDE_DIR}")
  target_link_libraries(tamsel_cups PRIVATE "${TAMSEL_CUPS_LIBRARY}")
endif()
