# The WebKitGTK 6.0 desktop shell (library tamsel_linux_shell): web view host, instance guard,
# URL launcher. Included by this folder's CMakeLists.txt when TAMSEL_BUILD_SHELL is ON.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TAMSEL_WEBKIT REQUIRED IMPORTED_TARGET webkitgtk-6.0 gtk4 gio-2.0 libsoup-3.0)

# The server certificate is compiled in, so the binary needs no file beside it.
include(TamselDevCert)
set(TAMSEL_SHELL_CERT_PEM "")
set(TAMSEL_SHELL_CERT_SOURCE "none")
if(TAMSEL_TRUSTED_SERVER_CERT)
  file(READ "${TAMSEL_TRUSTED_SERVER_CERT}" TAMSEL_SHELL_CERT_PEM)
  set(TAMSEL_SHELL_CERT_SOURCE "${TAMSEL_TRUSTED_SERVER_CERT}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TAMSEL_TRUSTED_SERVER_CERT}")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/server_certificate.hpp.in"
               "${CMAKE_BINARY_DIR}/generated/tamsel/server_certificate.hpp" @ONLY)

# The window icon travels inside the binary as GResources under the application's resource
# path, where GTK's icon theme looks for "<identifier>" icons.
find_program(TAMSEL_GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
include("${PROJECT_SOURCE_DIR}/desktop/icons/TamselIcons.cmake")
set(icons_xml "${CMAKE_CURRENT_BINARY_DIR}/window_icons.gresource.xml")
set(icons_c "${CMAKE_CURRENT_BINARY_DIR}/window_icons.c")
set(icons_h "${CMAKE_BINARY_DIR}/generated/tamsel/window_icons.h")
set(icon_entries "")
foreach(png IN LISTS TAMSEL_ICON_PNGS)
  file(RELATIVE_PATH relative "${TAMSEL_ICON_THEME_DIR}" "${png}")
  string(APPEND icon_entries "    <file>${relative}</file>\n")
endforeach()
string(REPLACE "." "/" resource_base "${TAMSEL_IDENTIFIER}")
file(WRITE "${icons_xml}.in" "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<gresources>
  <gresource prefix=\"/${resource_base}/icons\">
${icon_entries}  </gresource>
</gresources>
")
configure_file("${icons_xml}.in" "${icons_xml}" COPYONLY)
foreach(kind IN ITEMS source header)
  if(kind STREQUAL "source")
    set(out "${icons_c}")
  else()
    set(out "${icons_h}")
  endif()
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${TAMSEL_GLIB_COMPILE_RESOURCES}" --generate-${kind} --manual-register
            --c-name tamsel_window_icons --sourcedir "${TAMSEL_ICON_THEME_DIR}"
            --target "${out}" "${icons_xml}"
    DEPENDS "${icons_xml}" ${TAMSEL_ICON_PNGS} tamsel_icons
    VERBATIM)
endforeach()
# Generated code: kept out of the project's warning flags.
add_library(tamsel_window_icons OBJECT "${icons_c}" "${icons_h}")
target_link_libraries(tamsel_window_icons PRIVATE PkgConfig::TAMSEL_WEBKIT)
set_target_properties(tamsel_window_icons PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(tamsel_linux_shell STATIC
  "${CMAKE_CURRENT_LIST_DIR}/bridge_request.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/browser_keys.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/call_messages.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/call_scheme.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/context_menu.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/desktop_application.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/download_names.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/download_notice.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/download_saver.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/download_source.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/gio_url_launcher.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/gtk_instance_guard.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/hung_page_watcher.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/local_page_scheme.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/navigation_guard.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/page_recovery.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/page_extension.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/top_frame_policy.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/webkit_document_printer.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/webkit_host.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/zoom_level.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/window_thread.cpp"
  $<TARGET_OBJECTS:tamsel_window_icons>)
target_link_libraries(tamsel_linux_shell
  PUBLIC tamsel_base PkgConfig::TAMSEL_WEBKIT
  PRIVATE tamsel_url)
if(TARGET tamsel_navigation)
  target_link_libraries(tamsel_linux_shell PRIVATE tamsel_navigation)
endif()
# The document printer reads a PDF document's pages before it hands the PDF to the spooler.
pkg_check_modules(TAMSEL_POPPLER REQUIRED IMPORTED_TARGET poppler-glib)
target_link_libraries(tamsel_linux_shell PRIVATE PkgConfig::TAMSEL_POPPLER tamsel_print)
add_dependencies(tamsel_linux_shell tamsel_window_icons)
if(TARGET tamsel_core)
  # The context and the call pipeline, taken apart by the core's shell::SuppliedHost.
  target_link_libraries(tamsel_linux_shell PUBLIC tamsel_core)
endif()

# The module WebKit's web processes load (page_extension.hpp): beside the program in a build
# tree, under lib/tamsel once installed. Built with the shell, so the program never runs without.
pkg_check_modules(TAMSEL_WEB_PROCESS REQUIRED IMPORTED_TARGET webkitgtk-web-process-extension-6.0)
add_library(tamsel_web_extension MODULE
  "${CMAKE_CURRENT_LIST_DIR}/web_extension/page_extension.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/web_extension/call_delivery.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/web_extension/call_request_gate.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/web_extension/top_frame_gate.cpp")
target_link_libraries(tamsel_web_extension PRIVATE tamsel_base PkgConfig::TAMSEL_WEB_PROCESS)
set_target_properties(tamsel_web_extension PROPERTIES
  OUTPUT_NAME "tamsel-page-extension" PREFIX "lib"
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/desktop/src/app/web-extensions")
add_dependencies(tamsel_linux_shell tamsel_web_extension)
