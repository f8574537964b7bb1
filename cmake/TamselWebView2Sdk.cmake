# The WebView2 SDK for the Windows build, as scripts/fetch-webview2-sdk left it in
# build/webview2-sdk (the version pinned in packaging/windows/webview2/restore.csproj).
# Sets TAMSEL_HAVE_WEBVIEW2_SDK; when true, also
#   tamsel_webview2_sdk          INTERFACE target: WebView2.h as a system header (with the shim
#                                for the mixed-case EventToken.h), ole32/uuid
#   TAMSEL_WEBVIEW2_HEADER       path of WebView2.h (the stand-in runtime's stubs are made from it)
#   TAMSEL_WEBVIEW2_LOADER_DLL   the x64 WebView2Loader.dll, shipped beside tamsel.exe
#   TAMSEL_WEBVIEW2_VERSION      the SDK's version
include_guard(GLOBAL)

file(READ "${PROJECT_SOURCE_DIR}/packaging/windows/webview2/restore.csproj" tamsel_wv2_project)
string(REGEX MATCH "Include=\"Microsoft.Web.WebView2\" Version=\"\\[([0-9.]+)\\]\"" _ "${tamsel_wv2_project}")
set(TAMSEL_WEBVIEW2_VERSION "${CMAKE_MATCH_1}")
set(tamsel_wv2_native
    "${PROJECT_SOURCE_DIR}/build/webview2-sdk/packages/microsoft.web.webview2/${TAMSEL_WEBVIEW2_VERSION}/build/native")
set(TAMSEL_WEBVIEW2_HEADER "${tamsel_wv2_native}/include/WebView2.h")
set(TAMSEL_WEBVIEW2_LOADER_DLL "${tamsel_wv2_native}/x64/WebView2Loader.dll")

if(EXISTS "${TAMSEL_WEBVIEW2_HEADER}" AND EXISTS "${TAMSEL_WEBVIEW2_LOADER_DLL}")
  set(TAMSEL_HAVE_WEBVIEW2_SDK TRUE)
  add_library(tamsel_webview2_sdk INTERFACE)
  target_include_directories(tamsel_webview2_sdk SYSTEM INTERFACE
    "${tamsel_wv2_native}/include"
    "${PROJECT_SOURCE_DIR}/desktop/src/platform/windows/sdk_shim")
  target_link_libraries(tamsel_webview2_sdk INTERFACE ole32 uuid)
else()
  set(TAMSEL_HAVE_WEBVIEW2_SDK FALSE)
  message(STATUS "WebView2 SDK ${TAMSEL_WEBVIEW2_VERSION} not in build/webview2-sdk "
                 "(scripts/fetch-webview2-sdk needs dotnet): no tamsel.exe in this build")
endif()
