# Install rules and the Debian package. Included last by the top-level CMakeLists.txt, so that the
# program target `tamsel`, when this build has one, already exists.
#
#   cmake --install <build> --prefix <dir>    bin/tamsel, the desktop entry, the AppStream
#                                             metainfo and the hicolor icons
#   cpack --config <build>/CPackConfig.cmake  tamsel_<version>_<arch>.deb
include(GNUInstallDirs)
include("${CMAKE_CURRENT_LIST_DIR}/../desktop/icons/TamselIcons.cmake")

set(TAMSEL_LINUX_PACKAGING_DIR "${CMAKE_CURRENT_LIST_DIR}/../packaging/linux")
set(TAMSEL_DESKTOP_FILE "${TAMSEL_LINUX_PACKAGING_DIR}/${TAMSEL_IDENTIFIER}.desktop")
set(TAMSEL_METAINFO_FILE "${TAMSEL_LINUX_PACKAGING_DIR}/${TAMSEL_IDENTIFIER}.metainfo.xml")

function(tamsel_install_program)
  if(TARGET ${TAMSEL_BINARY_NAME})
    install(TARGETS ${TAMSEL_BINARY_NAME} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  endif()
  if(TARGET tamsel_web_extension)
    # Found by the program from its own folder: ../lib/tamsel/web-extensions.
    install(TARGETS tamsel_web_extension LIBRARY DESTINATION "lib/tamsel/web-extensions")
  endif()
endfunction()

function(tamsel_install_desktop_integration)
  install(FILES "${TAMSEL_DESKTOP_FILE}" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
  install(FILES "${TAMSEL_METAINFO_FILE}" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
  install(DIRECTORY "${TAMSEL_ICON_HICOLOR_DIR}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")
endfunction()

function(tamsel_configure_debian_package)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME "${TAMSEL_PACKAGE_NAME}")
  set(CPACK_PACKAGE_VERSION "${TAMSEL_VERSION}")
  set(CPACK_PACKAGE_VENDOR "${TAMSEL_PRODUCT_NAME}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${TAMSEL_DESCRIPTION}")
  string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
         "The desktop client of a billing and stock system for pharmacies: it shows"
         "the billing server's screens in its own window and prints bills on the"
         "computer's printers.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_NAME "${TAMSEL_PACKAGE_NAME}")
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAMSEL_PRODUCT_NAME}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # <name>_<version>_<arch>.deb
  # dpkg-shlibdeps works out Depends from the libraries bin/tamsel links against.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/packages")
  include(CPack)
endfunction()

tamsel_install_program()
# A cross build for Windows (cmake/toolchains) packages nothing for Linux desktops; it makes the
# Windows installer once it builds the program.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  tamsel_install_desktop_integration()
  tamsel_configure_debian_package()
elseif(WIN32 AND TARGET ${TAMSEL_BINARY_NAME})
  include("${CMAKE_CURRENT_LIST_DIR}/../packaging/windows/msi/TamselMsi.cmake")
  tamsel_add_program_msi()
endif()
