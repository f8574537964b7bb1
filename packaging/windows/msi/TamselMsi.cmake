# The Windows installer as a build target. Include this file where you call its function:
#   tamsel_add_msi(<target> EXE <tamsel.exe> LOADER <WebView2Loader.dll> OUTPUT <msi>
#                  [DEPENDS <targets>...])
# builds <msi> with packaging/windows/msi/build-msi from the program, its WebView2 loader, the
# application icon (target tamsel_icons) and a notice configured from the identity. The target
# runs at every build, because signing depends on the build's environment (TAMSEL_SIGN_PFX,
# TAMSEL_SIGN_PASSWORD, see sign-file), not on the configure step's.
#   tamsel_configure_msi_notice(<path>)
# writes the notice the installer carries (NOTICE.txt, from the identity) to <path>.
#   tamsel_add_program_msi()
# does that for the Windows build's own program: target tamsel_msi, <build>/TAMSEL_MSI_NAME from
# the target tamsel and the WebView2Loader.dll copied beside it.
# TAMSEL_MSI_NAME is the installer's file name, tamsel-<version>-x64.msi.
include("${CMAKE_CURRENT_LIST_DIR}/../../../desktop/icons/TamselIcons.cmake")

set(TAMSEL_MSI_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(TAMSEL_MSI_NAME "${TAMSEL_PACKAGE_NAME}-${TAMSEL_VERSION}-x64.msi")
# The version record names the product as the company; the installer's publisher follows it.
if(DEFINED TAMSEL_PUBLISHER)
  set(TAMSEL_MSI_PUBLISHER "${TAMSEL_PUBLISHER}")
else()
  set(TAMSEL_MSI_PUBLISHER "${TAMSEL_PRODUCT_NAME}")
endif()

# The notice installed beside the program: the identity, the publisher, where the profile stays.
function(tamsel_configure_msi_notice path)
  configure_file("${TAMSEL_MSI_DIR}/NOTICE.txt.in" "${path}" @ONLY NEWLINE_STYLE CRLF)
endfunction()

function(tamsel_add_msi target)
  cmake_parse_arguments(arg "" "EXE;LOADER;OUTPUT" "DEPENDS" ${ARGN})
  foreach(tool IN ITEMS wixl osslsigncode python3)
    string(TOUPPER "TAMSEL_${tool}" variable)
    find_program(${variable} ${tool})
    if(NOT ${variable})
      message(FATAL_ERROR "${tool} not found (scripts/deps/msi.txt): run scripts/install-deps")
    endif()
  endforeach()

  set(work "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  tamsel_configure_msi_notice("${work}/NOTICE.txt")
  add_custom_target(${target} ALL
    COMMAND "${TAMSEL_MSI_DIR}/build-msi"
            --version "${TAMSEL_VERSION}"
            --product-name "${TAMSEL_PRODUCT_NAME}"
            --publisher "${TAMSEL_MSI_PUBLISHER}"
            --description "${TAMSEL_DESCRIPTION}"
            --exe "${arg_EXE}"
            --loader "${arg_LOADER}"
            --icon "${TAMSEL_ICON_ICO}"
            --notice "${work}/NOTICE.txt"
            --work "${work}"
            --out "${arg_OUTPUT}"
    BYPRODUCTS "${arg_OUTPUT}"
    SOURCES "${TAMSEL_MSI_DIR}/tamsel.wxs"
    VERBATIM)
  add_dependencies(${target} tamsel_icons ${arg_DEPENDS})
endfunction()

function(tamsel_add_program_msi)
  set(program ${TAMSEL_BINARY_NAME})
  tamsel_add_msi(tamsel_msi
    EXE "$<TARGET_FILE:${program}>"
    LOADER "$<TARGET_FILE_DIR:${program}>/WebView2Loader.dll"
    OUTPUT "${CMAKE_BINARY_DIR}/${TAMSEL_MSI_NAME}"
    DEPENDS ${program})
endfunction()
