// A small host of its own for the stand-in runtime: it goes through the SDK's WebView2Loader.dll
// (beside this program) as a real host does, environment -> controller -> web view, subscribes to
// the events a host uses and answers them plainly, so the stand-in's recording and replay can be
// checked without tamsel.exe. Prints the environment's outcome and what it was offered.
#include <shlwapi.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <utility>

#include <WebView2.h>

#include "platform/windows/webview2_com.hpp"

namespace {

using tamsel::windows::make_handler;

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// State that wmain shares with the completion handlers, which capture it by reference. It lives
// until wmain returns, after the message loop has ended. environment and controller are AddRef'd
// when they arrive and never released, so they stay alive for the whole run.
struct Probe {
  HWND window = nullptr;
  ICoreWebView2Environment* environment = nullptr;
  ICoreWebView2Controller* controller = nullptr;
  ICoreWebView2* web_view = nullptr;
};

std::string narrow(const wchar_t* text) {
  if (!text) return "(null)";
  // The first call measures the string. The size it returns counts the terminator, so L"1.0" gives
  // 4 and the string holds 3 characters.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Flushed line by line so a test reading the output sees each line even if the process is ended
  // before it exits.
  std::fflush(stdout);
}

// Runs from the controller's completion handler, once probe.web_view has been filled in. It
// reports whether ICoreWebView2_21 is offered, turns dev tools off, subscribes three handlers and
// then starts the first navigation.
void set_up_web_view(Probe& probe) {
  ICoreWebView2* web_view = probe.web_view;
  ICoreWebView2_21* newer = nullptr;
  const bool offered =
      SUCCEEDED(web_view->QueryInterface(IID_ICoreWebView2_21, reinterpret_cast<void**>(&newer)));
  // "hidden" shows that the runtime refused the newer interface. The release below only runs when
  // the query handed one out.
  say(std::string("probe ICoreWebView2_21 ") + (offered ? "offered" : "hidden"));
  if (newer) newer->Release();

  ICoreWebView2Settings* settings = nullptr;
  if (SUCCEEDED(web_view->get_Settings(&settings))) {
    settings->put_AreDevToolsEnabled(FALSE);
    settings->Release();
  }
  // One token serves all three registrations. Nothing is ever removed, so it is only an
  // out-parameter here.
  EventRegistrationToken token{};
  web_view->add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                   ICoreWebView2NavigationStartingEventArgs*>(
          IID_ICoreWebView2NavigationStartingEventHandler,

          [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            // Navigations to blocked.test are cancelled, so the runtime should report them as
            // cancelled rather than committed.
            if (std::wstring(uri).starts_with(L"https://blocked.test/")) args->put_Cancel(TRUE);
            CoTaskMemFree(uri);
            return S_OK;
          })
          .get(),
      &token);
  // Without this filter, requests to probe.localhost never raise WebResourceRequested, and the
  // first navigation would get no answer from this host.
  web_view->AddWebResourceRequestedFilter(L"http://probe.localhost/*",
                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  // A raw pointer is enough here: the environment holds the AddRef taken in the environment
  // handler for the rest of the run.
  ICoreWebView2Environment* environment = probe.environment;
  web_view->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                   ICoreWebView2WebResourceRequestedEventArgs*>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,

          [environment](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            static const char kPage[] = "hello";
            IStream* stream =
                SHCreateMemStream(reinterpret_cast<const BYTE*>(kPage), sizeof kPage - 1);
            ICoreWebView2WebResourceResponse* response = nullptr;
            // The response is built by the environment itself, so the runtime can recognise it as
            // one of its own.
            environment->CreateWebResourceResponse(stream, 200, L"OK", L"Content-Type: text/plain",
                                                   &response);
            args->put_Response(response);
            // put_Response keeps its own reference, so the local response and stream are released
            // right away.
            response->Release();
            stream->Release();
            return S_OK;
          })
          .get(),
      &token);
  web_view->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                   ICoreWebView2WebMessageReceivedEventArgs*>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,

          [](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
            LPWSTR json = nullptr;
            args->get_WebMessageAsJson(&json);
            // Echoes each message back unchanged, so a test can see a round trip through the host.
            sender->PostWebMessageAsJson(json);
            CoTaskMemFree(json);
            return S_OK;
          })
          .get(),
      &token);
  // This address matches the filter above, so the page is served by the WebResourceRequested
  // handler.
  web_view->Navigate(L"http://probe.localhost/index.html");
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Closing the window, or a failed environment, ends the message loop through WM_QUIT.
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int wmain() {
  // A single-threaded apartment: every completion handler and event arrives on this thread through
  // the message loop below.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"TamselStandInProbe";
  RegisterClassW(&window_class);
  Probe probe;
  probe.window =
      CreateWindowExW(0, window_class.lpszClassName, L"probe", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                      CW_USEDEFAULT, 800, 600, nullptr, nullptr, window_class.hInstance, nullptr);
  ShowWindow(probe.window, SW_SHOW);

  // Loaded by name, so Windows looks in this program's folder first.
  HMODULE loader = LoadLibraryW(L"WebView2Loader.dll");
  if (!loader) {
    say("probe no loader");
    return 2;
  }
  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  // The export returns at once. The handler runs later, from the message loop, so the result
  // printed below is only the immediate outcome.
  const HRESULT result =
      create(nullptr, L"C:\\probe-profile", nullptr,
             make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                          ICoreWebView2Environment*>(
                 IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,

                 [&probe](HRESULT status, ICoreWebView2Environment* environment) {
                   say("probe environment_completed " + std::to_string(status));
                   // The window is destroyed on failure so the loop ends and the probe prints
                   // "probe closed".
                   if (FAILED(status)) {
                     DestroyWindow(probe.window);
                     return S_OK;
                   }
                   probe.environment = environment;
                   // AddRef because the handler's argument is only borrowed for the call.
                   environment->AddRef();
                   LPWSTR version = nullptr;
                   environment->get_BrowserVersionString(&version);
                   say("probe version " + narrow(version));
                   CoTaskMemFree(version);
                   // The handler returns whatever controller creation returns at once.
                   return environment->CreateCoreWebView2Controller(
                       probe.window,
                       make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    HRESULT, ICoreWebView2Controller*>(
                           IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,

                           [&probe](HRESULT status, ICoreWebView2Controller* controller) {
                             // A failed controller leaves the window open; the probe then runs
                             // until it is closed.
                             if (FAILED(status)) return status;
                             probe.controller = controller;
                             controller->AddRef();
                             controller->get_CoreWebView2(&probe.web_view);
                             set_up_web_view(probe);
                             return S_OK;
                           })
                           .get());
                 })
                 .get());
  char text[16];
  // Printed in hex, so E_FAIL shows as 0x80004005.
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(result));
  say(std::string("probe environment ") + text);
  // The exit codes tell the outcomes apart: 2 means no loader and 3 means the export failed.
  if (FAILED(result)) return 3;
  MSG message;
  // GetMessageW returns 0 on WM_QUIT and -1 on error, and both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  say("probe closed");
  return 0;
}
