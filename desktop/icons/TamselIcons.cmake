# The application icon, rendered at build time from icon.svg by the target `tamsel_icons`.
#
# Any CMakeLists.txt may include this file (it is safe to include more than once) to learn where
# the images land; the target is defined on the first include. Paths set in the caller's scope:
#   TAMSEL_ICON_SOURCE        icon.svg, the one source of every image
#   TAMSEL_ICON_SIZES         pixel sizes of the rendered PNGs
#   TAMSEL_ICON_THEME_DIR     folder to add to an icon theme's search path (holds hicolor/)
#   TAMSEL_ICON_HICOLOR_DIR   hicolor tree: <N>x<N>/apps/<identifier>.png, scalable/apps/<id>.svg
#   TAMSEL_ICON_PNGS          the hicolor PNGs, in the order of TAMSEL_ICON_SIZES
#   TAMSEL_ICON_SCALABLE      the hicolor copy of the SVG
#   TAMSEL_ICON_BUNDLE_DIR    <build>/desktop/icons: the icon files that desktop/tamsel.json lists
#   TAMSEL_ICON_BUNDLE_FILES  those files, in the order of the configuration
#   TAMSEL_ICON_ICO           icon.ico (16, 24, 32, 48, 64, 256 px, each a 32-bit PNG entry)
#   TAMSEL_ICON_ICNS          icon.icns
# and tamsel_icon_png(<size> <var>) names the hicolor PNG of one size. A target that uses the files
# needs add_dependencies(<target> tamsel_icons).

set(TAMSEL_ICON_SOURCE "${CMAKE_CURRENT_LIST_DIR}/icon.svg")
set(TAMSEL_ICON_SIZES 16 24 32 48 64 128 256 512)
set(TAMSEL_ICON_ICO_SIZES 16 24 32 48 64 256)
set(TAMSEL_ICON_ICNS_SIZES 16 32 48 128 256 512)
set(TAMSEL_ICON_THEME_DIR "${CMAKE_BINARY_DIR}/icons")
set(TAMSEL_ICON_HICOLOR_DIR "${TAMSEL_ICON_THEME_DIR}/hicolor")
set(TAMSEL_ICON_SCALABLE "${TAMSEL_ICON_HICOLOR_DIR}/scalable/apps/${TAMSEL_IDENTIFIER}.svg")
set(TAMSEL_ICON_BUNDLE_DIR "${CMAKE_BINARY_DIR}/desktop/icons")
set(TAMSEL_ICON_ICO "${TAMSEL_ICON_BUNDLE_DIR}/icon.ico")
set(TAMSEL_ICON_ICNS "${TAMSEL_ICON_BUNDLE_DIR}/icon.icns")

function(tamsel_icon_png size out_var)
  set(${out_var} "${TAMSEL_ICON_HICOLOR_DIR}/${size}x${size}/apps/${TAMSEL_IDENTIFIER}.png"
      PARENT_SCOPE)
endfunction()

set(TAMSEL_ICON_PNGS "")
foreach(size IN LISTS TAMSEL_ICON_SIZES)
  tamsel_icon_png(${size} png)
  list(APPEND TAMSEL_ICON_PNGS "${png}")
endforeach()

# The bundle files of desktop/tamsel.json, named by their path relative to the configuration folder,
# each with the rendered size it is copied from (icon.icns and icon.ico are assembled separately).
set(TAMSEL_ICON_BUNDLE_COPIES "32x32.png=32" "128x128.png=128" "128x128@2x.png=256")
file(READ "${CMAKE_CURRENT_LIST_DIR}/../tamsel.json" _tamsel_icons_config)
string(JSON _tamsel_icons_count LENGTH "${_tamsel_icons_config}" bundle icon)
set(TAMSEL_ICON_BUNDLE_FILES "")
math(EXPR _tamsel_icons_last "${_tamsel_icons_count} - 1")
foreach(index RANGE ${_tamsel_icons_last})
  string(JSON relative GET "${_tamsel_icons_config}" bundle icon ${index})
  list(APPEND TAMSEL_ICON_BUNDLE_FILES "${CMAKE_BINARY_DIR}/desktop/${relative}")
endforeach()
unset(_tamsel_icons_config)
unset(_tamsel_icons_count)
unset(_tamsel_icons_last)

function(tamsel_render_icon_png size)
  tamsel_icon_png(${size} png)
  get_filename_component(folder "${png}" DIRECTORY)
  add_custom_command(
    OUTPUT "${png}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
    COMMAND "${TAMSEL_RSVG_CONVERT}" --width ${size} --height ${size} --output "${png}"
            "${TAMSEL_ICON_SOURCE}"
    DEPENDS "${TAMSEL_ICON_SOURCE}"
    COMMENT "Rendering the ${size} px application icon"
    VERBATIM)
endfunction()

function(tamsel_copy_icon_file from to)
  get_filename_component(folder "${to}" DIRECTORY)
  add_custom_command(
    OUTPUT "${to}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${from}" "${to}"
    DEPENDS "${from}"
    VERBATIM)
endfunction()

function(tamsel_assemble_icon_ico)
  set(raw_entries "")
  set(pngs "")
  foreach(size IN LISTS TAMSEL_ICON_ICO_SIZES)
    tamsel_icon_png(${size} png)
    list(APPEND raw_entries "--raw=${png}")  # --raw keeps each entry a PNG image
    list(APPEND pngs "${png}")
  endforeach()
  add_custom_command(
    OUTPUT "${TAMSEL_ICON_ICO}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${TAMSEL_ICON_BUNDLE_DIR}"
    COMMAND "${TAMSEL_ICOTOOL}" --create --output "${TAMSEL_ICON_ICO}" ${raw_entries}
    DEPENDS ${pngs}
    COMMENT "Assembling icon.ico"
    VERBATIM)
endfunction()

function(tamsel_assemble_icon_icns)
  set(pngs "")
  foreach(size IN LISTS TAMSEL_ICON_ICNS_SIZES)
    tamsel_icon_png(${size} png)
    list(APPEND pngs "${png}")
  endforeach()
  # png2icns reports each image on stdout; the log is noise in a build.
  add_custom_command(
    OUTPUT "${TAMSEL_ICON_ICNS}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${TAMSEL_ICON_BUNDLE_DIR}"
    COMMAND "${TAMSEL_PNG2ICNS}" "${TAMSEL_ICON_ICNS}" ${pngs} > "${CMAKE_BINARY_DIR}/CMakeFiles/png2icns.log"
    DEPENDS ${pngs}
    COMMENT "Assembling icon.icns"
    VERBATIM)
endfunction()

function(tamsel_find_icon_tool variable program package)
  find_program(${variable} ${program})
  if(NOT ${variable})
    message(FATAL_ERROR "${program} not found (Debian package ${package}): run scripts/install-deps")
  endif()
endfunction()

function(tamsel_add_icons_target)
  tamsel_find_icon_tool(TAMSEL_RSVG_CONVERT rsvg-convert librsvg2-bin)
  tamsel_find_icon_tool(TAMSEL_ICOTOOL icotool icoutils)
  tamsel_find_icon_tool(TAMSEL_PNG2ICNS png2icns icnsutils)

  foreach(size IN LISTS TAMSEL_ICON_SIZES)
    tamsel_render_icon_png(${size})
  endforeach()
  tamsel_copy_icon_file("${TAMSEL_ICON_SOURCE}" "${TAMSEL_ICON_SCALABLE}")
  foreach(copy IN LISTS TAMSEL_ICON_BUNDLE_COPIES)
    string(REPLACE "=" ";" copy "${copy}")
    list(GET copy 0 name)
    list(GET copy 1 size)
    tamsel_icon_png(${size} png)
    tamsel_copy_icon_file("${png}" "${TAMSEL_ICON_BUNDLE_DIR}/${name}")
  endforeach()
  tamsel_assemble_icon_ico()
  tamsel_assemble_icon_icns()

  add_custom_target(tamsel_icons ALL
    DEPENDS ${TAMSEL_ICON_PNGS} "${TAMSEL_ICON_SCALABLE}" ${TAMSEL_ICON_BUNDLE_FILES}
    SOURCES "${TAMSEL_ICON_SOURCE}")
endfunction()

if(NOT TARGET tamsel_icons)
  tamsel_add_icons_target()
endif()
