# Resources of the Windows executable (version record, icon group 32512, manifest), configured
# from the identity in desktop/tamsel.json. Include this file where you call its functions:
#   tamsel_configure_windows_resources(<out_dir> <rc_var>)
#       writes <out_dir>/tamsel.rc and stores its path in <rc_var>; the script refers to the
#       built icon.ico (target tamsel_icons) and to packaging/windows/tamsel.manifest.
#   tamsel_compile_windows_resources(<target_name> <object>)
#       for a native build: a target that compiles the script with x86_64-w64-mingw32-windres
#       into the COFF object <object>, ready to link into a mingw-w64 program. The main build
#       makes one: target tamsel_windows_resources, TAMSEL_APP_RESOURCES_OBJECT (desktop/icons).

set(TAMSEL_WINDOWS_RC_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/tamsel.rc.in")
set(TAMSEL_WINDOWS_MANIFEST "${CMAKE_CURRENT_LIST_DIR}/tamsel.manifest")
include("${CMAKE_CURRENT_LIST_DIR}/../../desktop/icons/TamselIcons.cmake")

function(tamsel_configure_windows_resources out_dir rc_var)
  if(NOT TAMSEL_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "The version record needs MAJOR.MINOR.PATCH, got '${TAMSEL_VERSION}'")
  endif()
  set(TAMSEL_RC_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
  set(TAMSEL_RC_ICON "${TAMSEL_ICON_ICO}")
  set(TAMSEL_RC_MANIFEST "${TAMSEL_WINDOWS_MANIFEST}")
  foreach(path IN ITEMS "${TAMSEL_RC_ICON}" "${TAMSEL_RC_MANIFEST}")
    if(path MATCHES "[\"\\\\]")
      message(FATAL_ERROR "A resource script cannot name this path: ${path}")
    endif()
  endforeach()
  configure_file("${TAMSEL_WINDOWS_RC_TEMPLATE}" "${out_dir}/tamsel.rc" @ONLY)
  set(${rc_var} "${out_dir}/tamsel.rc" PARENT_SCOPE)
endfunction()

function(tamsel_compile_windows_resources target_name object)
  find_program(TAMSEL_MINGW_WINDRES x86_64-w64-mingw32-windres)
  if(NOT TAMSEL_MINGW_WINDRES)
    message(FATAL_ERROR "x86_64-w64-mingw32-windres not found (Debian package "
                        "binutils-mingw-w64-x86-64): run scripts/install-deps")
  endif()
  get_filename_component(out_dir "${object}" DIRECTORY)
  tamsel_configure_windows_resources("${out_dir}" rc)
  add_custom_command(
    OUTPUT "${object}"
    COMMAND "${TAMSEL_MINGW_WINDRES}" --input "${rc}" --output "${object}" --output-format=coff
    DEPENDS "${rc}" "${TAMSEL_ICON_ICO}" "${TAMSEL_WINDOWS_MANIFEST}"
    COMMENT "Compiling the Windows resources"
    VERBATIM)
  add_custom_target(${target_name} ALL DEPENDS "${object}")
  add_dependencies(${target_name} tamsel_icons)
endfunction()
