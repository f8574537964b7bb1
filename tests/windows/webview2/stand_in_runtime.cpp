// A stand-in for the WebView2 runtime, for tests only: EmbeddedBrowserWebView.dll as the SDK's
// loader finds it in a test prefix. It records what a host asks for in the file named by
// TAMSEL_STAND_IN_LOG (one line per call or outcome) and replays the events of the case file
// named by TAMSEL_STAND_IN_SCRIPT on the host's thread, as the real runtime raises them there.
//
// Case file: one directive per line, '#' starts a comment line.
//   hide <interface>: QueryInterface fails for it and for every interface deriving from it
//   browser_version <version>: what get_BrowserVersionString reports (default: the folder's name)
//   environment_result <hr>: the export fails with this HRESULT instead of creating anything
//   recreate_result <hr>: the same for every environment after the first
//   close_at_create_controller: the window is asked to close before its controller is answered
//   refuse_event <name>: the web view's add_<name> fails with E_FAIL
//   refuse_setting <name>: the settings' put_<name> fails with E_FAIL
//   refuse_deferral: a resource request's GetDeferral fails with E_FAIL
//   never_answer <environment|controller|script>: the call succeeds and its completion handler is
//     never invoked (the environment, a controller, a page script's registration)
//   environment_delay <ms>: the environment is answered this long after it was asked for (a cold
//     start behind an antivirus scan)
//   no_chrome_webview: the pages have no window.chrome.webview (a script asking for it gets false)
//   print_dialog <ms>: window.print() shows its dialog this long; the script's answer comes when
//     it closes (logged as print_dialog_closed)
//   fonts_loading <n>: document.fonts.status answers "loading" to the first <n> asks, then
//     "loaded"
//   download_address <uri> <result path>: a navigation the host starts to <uri>, in any web view,
//     answers with a file (as download_navigation)
//   address_status <uri> <http status>: a server navigation to <uri>, in any web view, is answered
//     with that status (default 200). 400 and above end as the reference says for 4xx:
//     IsSuccess FALSE, WebErrorStatus UNKNOWN, the status in HttpStatusCode; the server's error
//     page is committed as the document
//   controller_fails <hr> [<times>]: the window's controller creation answers that HRESULT and no
//     controller, the first <times> (default 1) times (a quick restart's 0x8007139F)
//   print_status <succeeded|printer_unavailable|other_error|never>: how ICoreWebView2_16::Print
//     answers (default succeeded; other_error comes with E_INVALIDARG, as for settings a printer
//     refuses; never: the print is still under way when the case ends). Each Print logs the
//     settings it was given as one `print ...` line. The page's size counts only with MediaSize
//     CUSTOM (else `page=printer_default(<the size given> ignored)`, the printer's own paper).
//   pdf_address <uri> <file>: a navigation to <uri>, in any web view, is answered 200 with
//     Content-Type application/pdf and the file's bytes. WebResourceResponseReceived is raised for
//     it (as for every answer of the server) before the document commits; the runtime's PDF viewer
//     is the document: the response's GetContent gives the viewer's HTML, not the PDF
//     (`response_content viewer_html`), and Print on the viewer answers as print_status says
//     while printing blank pages (`print_pdf_viewer blank_pages`). A page's fetch of <uri> (the
//     host's fetch script, run with ExecuteScript) answers with the file's bytes: logged as
//     `fetch <uri> <options> -> <what the script posts>`, the script's message raised from the
//     page that ran it
//   pdf_fetch_delay <ms>: that fetch answers this long after it was asked. An address that is
//     also a download_address is a PDF given as an attachment: its answer (application/pdf) is
//     heard, then the navigation ends as a download's
//   pdf_response_first: the PDF's WebResourceResponseReceived comes before its document commits
//     (by default it comes after NavigationCompleted, in the same turn: the reference orders
//     them in no way)
//   document_plays <step>: what a document's scripts do once it has loaded in a document web
//     view (each step once, in order): new_window <uri> | alert <text> | print (window.print())
//     | download <uri> <result path> | navigate <uri>
// A controller whose parent is not the window's (a message-only window, or a top-level window
// of its own) is a document web view: logged as `create_controller document parent=<kind>`; the
// case's steps keep acting on the window's. A web view lays out and prints only while it is
// shown: Print on one whose controller is not visible, whose parent window is not shown, or
// whose bounds are empty never answers (`print_unanswered <why>`), as a hidden web view does.
// Script dialogs show the runtime's own dialog (`dialog_shown`) unless the settings switch
// AreDefaultScriptDialogsEnabled off; then ScriptDialogOpening is raised and a dialog nobody
// accepted is dismissed. window.print() opens the print dialog (`print_dialog_shown`) unless a
// script added for new documents replaced it (`Object.defineProperty(window, 'print'`).
// The runtime's own habits, played always: ContentLoading on every commit (an error page's too),
// before NavigationCompleted; a download's proposed path is free on disk, and the file is
// written where the host's path says (an existing file there is logged as overwritten).
// and steps, run one after the other once the host's first navigation has completed:
//   sleep <ms> | wait_for <line prefix> [<ms>] (a line logged since the last event began and not
//     matched by an earlier wait_for: each wait takes the line it found)
//   navigate <uri> | navigate_fail <uri> <web error status>   a navigation the page started
//   navigate_from <referer|-> <user 0|1> <uri>: a navigation whose request carries that Referer
//     (the document that asked; - for none, as a frame with referrerpolicy="no-referrer" sends)
//     and whose IsUserInitiated is given
//   new_window <uri> | title <text> | process_failed <kind>
//   download <uri> <result path>   a download the page started; logged as cancelled or with
//     the path the host chose
//   download_navigation <uri> <result path>   a link whose answer is a download: the navigation
//     fails with CONNECTION_ABORTED (HTTP status 0) and leaves the page as it was, then
//     DownloadStarting; download_navigation_first: the same with DownloadStarting first
//   navigate_pending <uri>: a navigation that starts (NavigationStarting) and waits for the
//     network; commit_pending: its document arrives (ContentLoading, NavigationCompleted)
//   hang <ms>: the page's renderer stops answering: RENDER_PROCESS_UNRESPONSIVE every second
//     until <ms> have passed or the web view navigates or is made again
//     (kind 0, the browser process: the web view, its controller and its environment are dead
//     from then on, their calls fail and are logged as dead_call; a new environment and
//     controller may be created, and the steps go on with the new web view)
//   request <method> <uri>, header <name>: <value>, body <text>, body_repeat <count> <char>,
//     body_read_fails (the body's stream fails after its first read),
//     request_source <top|cross_origin_frame|service_worker|shared_worker> (default top: the
//     top document or a same-origin frame), send
//     The plain AddWebResourceRequestedFilter takes only the top's requests; a filter by source
//     kinds takes frames' (DOCUMENT) and workers' (SERVICE_WORKER, SHARED_WORKER) as it names.
//   message <source|-> <text> (a string; \uXXXX escapes give any UTF-16 unit) from the top
//     document at <source> (the web view's source becomes it, as a same-document change)
//   message_json <source|-> <json>
//   stale_message <source> <text>: a message of a document that is no longer shown, taken after
//     the next document committed; the source stays as it is
//   message_twice <source> <text>: the same message raised twice in one turn
//   same_document <uri>: the page changes its own address (history.pushState): SourceChanged only
//   message_long <source> <call identity> <units>: a call message of the bridge's shape whose
//     arguments are <units> characters long
//   cert_error <uri> <pem file>
//   navigate_cert_fail <uri> <pem file>: a navigation whose server certificate the runtime does
//     not accept: NavigationCompleted (CERTIFICATE_IS_INVALID) first, then
//     ServerCertificateErrorDetected; when the host answers ALWAYS_ALLOW the load goes on (a new
//     navigation to the address, which succeeds)
//   window_state | min_size | restore | minimize | close
//   wait_restored: waits, without a bound of its own, until the window is restored and visible
//   at_once <step>: runs in the same turn as the step before it, before the host's thread runs
//   anything posted meanwhile
// Arguments may name {key} and {endpoint} (read from the page bridge the host installed) and
// ${NAME} (an environment variable).
#include <shlwapi.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webview2_stubs.hpp"

namespace {

// ---- text ---------------------------------------------------------------------------------

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow_or_null(const wchar_t* text) { return text ? narrow(text) : "(null)"; }

// A property getter's usual shape: a null out-pointer is the caller's fault.
template <typename T, typename V>
HRESULT out_value(T* out, V value) {
  if (!out) return E_POINTER;
  *out = static_cast<T>(value);
  return S_OK;
}

HRESULT out_text(std::wstring_view text, LPWSTR* out) {
  if (!out) return E_POINTER;
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!copy) return E_OUTOFMEMORY;
  std::copy(text.begin(), text.end(), copy);
  copy[text.size()] = L'\0';
  *out = copy;
  return S_OK;
}

std::string one_line(std::string_view text, std::size_t limit = 4096) {
  std::string out;
  for (char c : text.substr(0, limit)) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  if (text.size() > limit) out += "...";
  return out;
}

bool starts_with_icase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() &&
         CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

bool equal_icase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && starts_with_icase(a, b);
}

// `pattern` with '*' for any run of characters, as web resource filters are written.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text) {
  std::size_t p = 0, t = 0, star = std::wstring_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::wstring_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

// \uXXXX escapes to UTF-16 units (so a case can send an unpaired surrogate), the rest UTF-8.
std::wstring unescape_units(std::string_view text) {
  std::wstring out;
  std::size_t start = 0;
  for (std::size_t i = 0; i + 6 <= text.size(); ++i) {
    if (text[i] != '\\' || text[i + 1] != 'u') continue;
    out += widen(text.substr(start, i - start));
    out += static_cast<wchar_t>(std::stoul(std::string(text.substr(i + 2, 4)), nullptr, 16));
    i += 5;
    start = i + 1;
  }
  out += widen(text.substr(start));
  return out;
}

std::wstring json_quote(std::wstring_view text) {
  std::wstring out = L"\"";
  for (wchar_t c : text) {
    if (c == L'"' || c == L'\\') {
      out += L'\\';
      out += c;
    } else if (c < 0x20) {
      wchar_t buffer[8];
      swprintf(buffer, 8, L"\\u%04x", static_cast<unsigned>(c));
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + L"\"";
}

// ---- SHA-256, to name a response body in one short line --------------------------------------

std::string sha256_hex(std::string_view data) {
  static constexpr std::array<std::uint32_t, 64> k = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::string message(data);
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  message += static_cast<char>(0x80);
  while (message.size() % 64 != 56) message += '\0';
  for (int i = 7; i >= 0; --i) message += static_cast<char>((bits >> (i * 8)) & 0xff);
  const auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (std::size_t block = 0; block < message.size(); block += 64) {
    std::array<std::uint32_t, 64> w{};
    for (int i = 0; i < 16; ++i) {
      for (int j = 0; j < 4; ++j) {
        w[i] = (w[i] << 8) | static_cast<unsigned char>(message[block + i * 4 + j]);
      }
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    auto v = h;
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
      const std::uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
      const std::uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
      const std::uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
      const std::uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      const std::uint32_t t2 = s0 + maj;
      v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (int i = 0; i < 8; ++i) h[i] += v[i];
  }
  std::string out;
  char buffer[9];
  for (auto word : h) {
    std::snprintf(buffer, sizeof buffer, "%08x", static_cast<unsigned>(word));
    out += buffer;
  }
  return out;
}

// ---- the case file --------------------------------------------------------------------------

using Headers = std::vector<std::pair<std::wstring, std::wstring>>;

struct Step {
  std::string verb;
  std::string rest;
};

// The first `count - 1` blank-separated words of `text`, then the rest of it.
std::vector<std::string> split(std::string_view text, std::size_t count) {
  std::vector<std::string> parts;
  while (parts.size() + 1 < count) {
    const auto begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos) return parts;
    text.remove_prefix(begin);
    const auto end = text.find(' ');
    parts.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
  parts.emplace_back(text);
  return parts;
}

std::string read_file(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string data;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
  CloseHandle(file);
  return data;
}

std::wstring environment(const wchar_t* name) {
  wchar_t buffer[4096];
  const DWORD size = GetEnvironmentVariableW(name, buffer, 4096);
  return size > 0 && size < 4096 ? std::wstring(buffer, size) : std::wstring();
}

// Where a request comes from, as far as the resource filters tell them apart.
enum class Source { kTop, kCrossOriginFrame, kServiceWorker, kSharedWorker };

struct PendingRequest {
  std::wstring method;
  std::wstring uri;
  Headers headers;
  std::string body;
  Source source = Source::kTop;
};

std::optional<Source> source_named(std::string_view name) {
  if (name == "top") return Source::kTop;
  if (name == "cross_origin_frame") return Source::kCrossOriginFrame;
  if (name == "service_worker") return Source::kServiceWorker;
  if (name == "shared_worker") return Source::kSharedWorker;
  return std::nullopt;
}

COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source_kind(Source source) {
  switch (source) {
    case Source::kServiceWorker:
      return COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER;
    case Source::kSharedWorker:
      return COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER;
    default:
      return COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
  }
}

class WebView;

// The one runtime of this process: the export is a C entry point and the generated stubs report
// through free functions, so the record of what happened lives here.
struct Runtime {
  DWORD thread = 0;
  HWND queue = nullptr;
  std::deque<std::function<void()>> tasks;
  std::vector<std::string> lines;
  std::wstring log_path;
  std::set<std::string> hidden;
  std::set<std::string> refused_events;
  std::set<std::string> refused_settings;
  bool refuse_deferral = false;
  std::set<std::string> never_answer;
  std::wstring browser_version;
  std::vector<Step> steps;
  std::size_t next_step = 0;
  std::size_t mark = 0;  // lines before this index are older than the last event
  bool steps_running = false;
  bool in_step = false;
  DWORD waiting_until = 0;
  std::function<bool()> waiting_for;
  bool waiting_unbounded = false;
  std::set<std::size_t> taken;  // lines a wait_for has matched: no later wait matches them again
  DWORD started = 0;
  std::string bridge_key;
  std::string bridge_endpoint;
  WebView* web_view = nullptr;  // held by its controller
  HWND parent = nullptr;
  long long next_token = 1;
  HRESULT environment_result = S_OK;
  HRESULT recreate_result = S_OK;
  bool close_at_create_controller = false;
  DWORD environment_delay_ms = 0;
  bool no_chrome_webview = false;
  DWORD print_dialog_ms = 0;
  COREWEBVIEW2_PRINT_STATUS print_status = COREWEBVIEW2_PRINT_STATUS_SUCCEEDED;
  bool print_never_answers = false;
  std::vector<Step> document_steps;  // played once, by the first document web view that loads
  std::map<std::wstring, std::wstring> download_addresses;  // address -> result path
  std::map<std::wstring, int> address_statuses;             // address -> HTTP status
  std::map<std::wstring, std::wstring> pdf_addresses;       // address -> file of its PDF
  DWORD pdf_fetch_delay_ms = 0;
  bool pdf_response_first = false;
  HRESULT controller_failure = S_OK;
  int controller_failures_left = 0;
  int fonts_loading_asks = 0;  // document.fonts.status answers "loading" this many times
  std::vector<std::pair<DWORD, std::function<void()>>> delayed;  // (due tick, task)
  DWORD hang_until = 0;  // the renderer stops answering until then (0: it answers)
  DWORD next_unresponsive = 0;
  bool body_read_fails = false;  // for the request the case file is building
  int environments_requested = 0;
  int environments_created = 0;
  int live_environment = 0;  // the environment whose browser process runs, by creation count
  PendingRequest pending;    // the request the case file is building
};

Runtime& runtime() {
  static Runtime state;
  return state;
}

void log(std::string_view line) {
  auto& rt = runtime();
  rt.lines.emplace_back(line);
  if (rt.log_path.empty()) return;
  HANDLE file =
      CreateFileW(rt.log_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string text = std::string(line) + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT_PTR kStepTimer = 1;
constexpr UINT_PTR kDelayTimer = 2;
// How often the runtime repeats RENDER_PROCESS_UNRESPONSIVE for a renderer that stays hung.
constexpr DWORD kUnresponsiveEveryMs = 1000;

void post(std::function<void()> work) {
  auto& rt = runtime();
  rt.tasks.push_back(std::move(work));
  PostMessageW(rt.queue, kRunTasks, 0, 0);
}

// Calls that the real runtime takes only on the thread that created it.
bool wrong_thread(const char* method) {
  if (GetCurrentThreadId() == runtime().thread) return false;
  log(std::string("wrong_thread ") + method);
  return true;
}

// Calls on an object whose browser process has died fail, as the runtime's do.
bool dead_call(bool dead, const char* method) {
  if (!dead) return false;
  log(std::string("dead_call ") + method);
  return true;
}

constexpr HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

std::string expand(std::string_view text) {
  const auto& rt = runtime();
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 5) == "{key}") {
      out += rt.bridge_key;
      i += 4;
    } else if (text.substr(i, 10) == "{endpoint}") {
      out += rt.bridge_endpoint;
      i += 9;
    } else if (text.substr(i, 2) == "${") {
      const auto end = text.find('}', i);
      out += narrow(environment(widen(text.substr(i + 2, end - i - 2)).c_str()));
      i = end;
    } else {
      out += text[i];
    }
  }
  return out;
}

void load_case_file() {
  auto& rt = runtime();
  const std::wstring path = environment(L"TAMSEL_STAND_IN_SCRIPT");
  if (path.empty()) return;
  const std::string text = read_file(path);
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos || line[first] == '#') continue;
    auto parts = split(line.substr(first), 2);
    Step step{parts[0], parts.size() > 1 ? parts[1] : ""};
    if (step.verb == "hide") {
      rt.hidden.insert(step.rest);
    } else if (step.verb == "browser_version") {
      rt.browser_version = widen(step.rest);
    } else if (step.verb == "environment_result") {
      rt.environment_result = static_cast<HRESULT>(std::stoul(step.rest, nullptr, 0));
    } else if (step.verb == "recreate_result") {
      rt.recreate_result = static_cast<HRESULT>(std::stoul(step.rest, nullptr, 0));
    } else if (step.verb == "close_at_create_controller") {
      rt.close_at_create_controller = true;
    } else if (step.verb == "refuse_event") {
      rt.refused_events.insert(step.rest);
    } else if (step.verb == "refuse_setting") {
      rt.refused_settings.insert(step.rest);
    } else if (step.verb == "refuse_deferral") {
      rt.refuse_deferral = true;
    } else if (step.verb == "never_answer") {
      rt.never_answer.insert(step.rest);
    } else if (step.verb == "environment_delay") {
      rt.environment_delay_ms = std::stoul(step.rest);
    } else if (step.verb == "no_chrome_webview") {
      rt.no_chrome_webview = true;
    } else if (step.verb == "print_dialog") {
      rt.print_dialog_ms = std::stoul(step.rest);
    } else if (step.verb == "fonts_loading") {
      rt.fonts_loading_asks = std::stoi(step.rest);
    } else if (step.verb == "download_address") {
      const auto words = split(step.rest, 2);
      rt.download_addresses[widen(words.at(0))] = widen(words.size() > 1 ? words[1] : "");
    } else if (step.verb == "address_status") {
      const auto words = split(step.rest, 2);
      rt.address_statuses[widen(words.at(0))] = std::stoi(words.at(1));
    } else if (step.verb == "pdf_address") {
      const auto words = split(step.rest, 2);
      rt.pdf_addresses[widen(words.at(0))] = widen(expand(words.at(1)));
    } else if (step.verb == "pdf_response_first") {
      rt.pdf_response_first = true;
    } else if (step.verb == "pdf_fetch_delay") {
      rt.pdf_fetch_delay_ms = std::stoul(step.rest);
    } else if (step.verb == "controller_fails") {
      const auto words = split(step.rest, 2);
      rt.controller_failure = static_cast<HRESULT>(std::stoul(words.at(0), nullptr, 0));
      rt.controller_failures_left = words.size() > 1 ? std::stoi(words[1]) : 1;
    } else if (step.verb == "print_status") {
      rt.print_never_answers = step.rest == "never";
      rt.print_status = step.rest == "printer_unavailable"
                            ? COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE
                        : step.rest == "other_error" ? COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR
                                                     : COREWEBVIEW2_PRINT_STATUS_SUCCEEDED;
    } else if (step.verb == "document_plays") {
      auto parts = split(step.rest, 2);
      rt.document_steps.push_back(Step{parts.at(0), parts.size() > 1 ? parts[1] : ""});
    } else {
      rt.steps.push_back(std::move(step));
    }
  }
}

// ---- downloads on disk -----------------------------------------------------------------------

bool file_exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The runtime's free name for a download: "name (1).ext", "name (2).ext", ... while one exists.
std::wstring free_path(const std::wstring& path) {
  if (!file_exists(path)) return path;
  const auto separator = path.find_last_of(L"\\/");
  const auto dot = path.find_last_of(L'.');
  const bool has_extension =
      dot != std::wstring::npos && (separator == std::wstring::npos || dot > separator);
  const std::wstring stem = has_extension ? path.substr(0, dot) : path;
  const std::wstring extension = has_extension ? path.substr(dot) : std::wstring();
  for (int n = 1;; ++n) {
    std::wstring candidate = stem + L" (" + std::to_wstring(n) + L")" + extension;
    if (!file_exists(candidate)) return candidate;
  }
}

// Writes the downloaded file (its folders too); true when one was there already.
bool save_file(const std::wstring& path) {
  const bool existed = file_exists(path);
  for (std::size_t at = path.find_first_of(L"\\/", 3); at != std::wstring::npos;
       at = path.find_first_of(L"\\/", at + 1)) {
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  }
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, "file", 4, &written, nullptr);
    CloseHandle(file);
  }
  return existed;
}

// ---- small COM objects ----------------------------------------------------------------------

template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* adopted) : object_(adopted) {}
  Ref(const Ref& other) : object_(other.object_) {
    if (object_) object_->AddRef();
  }
  Ref& operator=(Ref other) {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_) object_->Release();
  }
  static Ref share(T* object) {
    if (object) object->AddRef();
    return Ref(object);
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands out a reference for an [out] parameter.
  template <typename U>
  HRESULT give(U** out) const {
    if (!out) return E_POINTER;
    *out = object_;
    if (object_) object_->AddRef();
    return S_OK;
  }

 private:
  T* object_ = nullptr;
};

template <typename T, typename... Args>
Ref<T> make(Args&&... args) {
  return Ref<T>(new T(std::forward<Args>(args)...));
}

// Subscriptions to one event: handlers of interface H, each with its token.
template <typename H>
class EventList {
 public:
  HRESULT add(H* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    token->value = runtime().next_token++;
    handlers_.emplace_back(token->value, Ref<H>::share(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    std::erase_if(handlers_, [&](const auto& entry) { return entry.first == token.value; });
    return S_OK;
  }
  template <typename Sender, typename Args>
  void raise(Sender* sender, Args* args) {
    const auto copy = handlers_;  // a handler may unsubscribe
    for (const auto& entry : copy) entry.second->Invoke(sender, args);
  }
  bool empty() const { return handlers_.empty(); }

 private:
  std::vector<std::pair<long long, Ref<H>>> handlers_;
};

class Deferral : public StubICoreWebView2Deferral {
 public:
  explicit Deferral(std::function<void()> done) : done_(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    if (wrong_thread("ICoreWebView2Deferral::Complete")) return RPC_E_WRONG_THREAD;
    if (dead && dead_call(*dead, "ICoreWebView2Deferral::Complete")) return kInvalidState;
    if (!done_) return E_UNEXPECTED;
    auto done = std::move(done_);
    done_ = nullptr;
    post(std::move(done));
    return S_OK;
  }

  std::shared_ptr<const bool> dead;  // the web view's, for a request's deferral

 private:
  std::function<void()> done_;
};

// A deferrable event's outcome: `finish` runs once the handlers have returned and every
// deferral they took has completed. Made with new; deletes itself after finishing.
class Outcome {
 public:
  void on_finish(std::function<void()> finish) { finish_ = std::move(finish); }
  Ref<Deferral> defer() {
    ++pending_;
    return make<Deferral>([this] { settle(); });
  }
  void handlers_done() { settle(); }

 private:
  void settle() {
    if (--pending_ > 0) return;
    auto finish = std::move(finish_);
    finish_ = nullptr;
    if (finish) finish();
    delete this;
  }
  int pending_ = 1;  // the handlers themselves
  std::function<void()> finish_;
};

class HeaderIterator : public StubICoreWebView2HttpHeadersCollectionIterator {
 public:
  explicit HeaderIterator(Headers headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    if (index_ >= headers_.size()) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
    HRESULT hr = out_text(headers_[index_].first, name);
    return SUCCEEDED(hr) ? out_text(headers_[index_].second, value) : hr;
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    return out_value(has, index_ < headers_.size());
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override {
    if (!has_next) return E_POINTER;
    if (index_ < headers_.size()) ++index_;
    *has_next = index_ < headers_.size();
    return S_OK;
  }

 private:
  Headers headers_;
  std::size_t index_ = 0;
};

HRESULT header_value(const Headers& headers, LPCWSTR name, LPWSTR* value) {
  if (!name || !value) return E_POINTER;
  for (const auto& [key, text] : headers) {
    if (equal_icase(key, name)) return out_text(text, value);
  }
  return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

Headers headers_named(const Headers& headers, LPCWSTR name) {
  Headers out;
  for (const auto& entry : headers) {
    if (equal_icase(entry.first, name)) out.push_back(entry);
  }
  return out;
}

class RequestHeaders : public StubICoreWebView2HttpRequestHeaders {
 public:
  explicit RequestHeaders(Headers headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    return header_value(headers_, name, value);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                       ICoreWebView2HttpHeadersCollectionIterator** out) override {
    if (!name) return E_POINTER;
    return make<HeaderIterator>(headers_named(headers_, name)).give(out);
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override {
    if (!name || !value) return E_POINTER;
    *value = !headers_named(headers_, name).empty();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
    if (!name || !value) return E_POINTER;
    std::erase_if(headers_, [&](const auto& entry) { return equal_icase(entry.first, name); });
    headers_.emplace_back(name, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override {
    if (!name) return E_POINTER;
    std::erase_if(headers_, [&](const auto& entry) { return equal_icase(entry.first, name); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override {
    return make<HeaderIterator>(headers_).give(out);
  }

 private:
  Headers headers_;
};

class ResponseHeaders : public StubICoreWebView2HttpResponseHeaders {
 public:
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    if (!name || !value) return E_POINTER;
    headers.emplace_back(name, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override {
    if (!name || !value) return E_POINTER;
    *value = !headers_named(headers, name).empty();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    return header_value(headers, name, value);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                       ICoreWebView2HttpHeadersCollectionIterator** out) override {
    if (!name) return E_POINTER;
    return make<HeaderIterator>(headers_named(headers, name)).give(out);
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override {
    return make<HeaderIterator>(headers).give(out);
  }
  Headers headers;
};

std::string read_stream(IStream* stream) {
  std::string data;
  if (!stream) return data;
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  char buffer[65536];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) data.append(buffer, got);
  return data;
}

class Response : public StubICoreWebView2WebResourceResponse {
 public:
  Response(IStream* content, int status, std::wstring reason, std::wstring_view headers)
      : content_(Ref<IStream>::share(content)), status_(status), reason_(std::move(reason)) {
    headers_ = make<ResponseHeaders>();
    // "Name: value" lines separated by CRLF (or LF).
    std::size_t begin = 0;
    while (begin < headers.size()) {
      auto end = headers.find(L'\n', begin);
      if (end == std::wstring_view::npos) end = headers.size();
      auto line = headers.substr(begin, end - begin);
      if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
      const auto colon = line.find(L':');
      if (colon != std::wstring_view::npos) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && value.front() == L' ') value.remove_prefix(1);
        headers_->headers.emplace_back(std::wstring(line.substr(0, colon)), std::wstring(value));
      }
      begin = end + 1;
    }
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    return content_.give(content);
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = Ref<IStream>::share(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override {
    return headers_.give(headers);
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    return out_value(status, status_);
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    return out_text(reason_, reason);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    reason_ = reason ? reason : L"";
    return S_OK;
  }

  // One line for the status, type, size and digest; the headers; a short text body in full.
  void log_outcome() {
    const std::string body = read_stream(content_.get());
    std::string type = "-";
    std::string all;
    for (const auto& [name, value] : headers_->headers) {
      if (equal_icase(name, L"Content-Type")) type = narrow(value);
      all += (all.empty() ? "" : "; ") + narrow(name) + ": " + narrow(value);
    }
    log("response " + std::to_string(status_) + " " + type + " " + std::to_string(body.size()) +
        " " + sha256_hex(body));
    log("response_headers " + one_line(all));
    if (body.size() <= 4096 &&
        (type.find("json") != std::string::npos || type.find("text/plain") != std::string::npos)) {
      log("response_body " + one_line(body));
    }
  }
  int status() const { return status_; }

 private:
  Ref<IStream> content_;
  int status_;
  std::wstring reason_;
  Ref<ResponseHeaders> headers_;
};

// A request body whose reading breaks off: the first read is served, every later one fails.
class FailingStream final : public IStream {
 public:
  explicit FailingStream(Ref<IStream> inner) : inner_(std::move(inner)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_ISequentialStream) &&
        !IsEqualIID(iid, IID_IStream)) {
      return E_NOINTERFACE;
    }
    *object = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Read(void* into, ULONG size, ULONG* got) override {
    if (reads_++ > 0) {
      log("request_content_read_failed");
      if (got) *got = 0;
      return STG_E_READFAULT;
    }
    return inner_->Read(into, size, got);
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override {
    return STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
    return inner_->Seek(move, origin, at);
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  ~FailingStream() = default;
  Ref<IStream> inner_;
  ULONG references_ = 1;
  int reads_ = 0;
};

class Request : public StubICoreWebView2WebResourceRequest {
 public:
  Request(std::wstring method, std::wstring uri, Headers headers, std::string body)
      : method_(std::move(method)), uri_(std::move(uri)) {
    headers_ = make<RequestHeaders>(std::move(headers));
    if (!body.empty()) {
      content_ = Ref<IStream>(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                                                static_cast<UINT>(body.size())));
    }
    if (content_ && std::exchange(runtime().body_read_fails, false)) {
      content_ = Ref<IStream>(new FailingStream(content_));
    }
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return out_text(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override {
    if (!uri) return E_POINTER;
    uri_ = uri;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    return out_text(method_, method);
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override {
    if (!method) return E_POINTER;
    method_ = method;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    log("request_content_read");
    return content_.give(content);
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = Ref<IStream>::share(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    return headers_.give(headers);
  }

 private:
  std::wstring method_;
  std::wstring uri_;
  Ref<RequestHeaders> headers_;
  Ref<IStream> content_;
};

class ResourceArgs : public StubICoreWebView2WebResourceRequestedEventArgs {
 public:
  ResourceArgs(Ref<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, Source source,
               Outcome* outcome, std::shared_ptr<const bool> dead)
      : request_(std::move(request)),
        context_(context),
        source_(source),
        outcome_(outcome),
        dead_(std::move(dead)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    return request_.give(request);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    return response_.give(response);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    if (wrong_thread("ICoreWebView2WebResourceRequestedEventArgs::put_Response")) {
      return RPC_E_WRONG_THREAD;
    }
    if (dead_call(*dead_, "ICoreWebView2WebResourceRequestedEventArgs::put_Response")) {
      return kInvalidState;
    }
    response_ = Ref<ICoreWebView2WebResourceResponse>::share(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    if (!outcome_) return E_UNEXPECTED;
    if (runtime().refuse_deferral) return E_FAIL;
    auto made = outcome_->defer();
    made->dead = dead_;
    return made.give(deferral);
  }
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    if (!context) return E_POINTER;
    *context = context_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* kind) override {
    if (!kind) return E_POINTER;
    *kind = source_kind(source_);
    return S_OK;
  }
  ICoreWebView2WebResourceResponse* response() const { return response_.get(); }

 private:
  Ref<Request> request_;
  Ref<ICoreWebView2WebResourceResponse> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  Source source_;
  Outcome* outcome_;
  std::shared_ptr<const bool> dead_;
};

class NavigationStartingArgs : public StubICoreWebView2NavigationStartingEventArgs {
 public:
  NavigationStartingArgs(std::wstring uri, bool user, UINT64 id, Headers headers)
      : uri_(std::move(uri)), user_(user), id_(id), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return out_text(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    return out_value(user, user_);
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
    return out_value(redirected, FALSE);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { return out_value(cancel, cancel_); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return out_value(id, id_); }
  // The request's headers as the runtime shows them: the Referer of the document that asked.
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** out) override {
    return make<RequestHeaders>(headers_).give(out);
  }
  bool cancelled() const { return cancel_; }

 private:
  std::wstring uri_;
  bool user_;
  UINT64 id_;
  Headers headers_;
  BOOL cancel_ = FALSE;
};

class NavigationCompletedArgs : public StubICoreWebView2NavigationCompletedEventArgs {
 public:
  NavigationCompletedArgs(bool success, int error, int http, UINT64 id)
      : success_(success), error_(error), http_(http), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    return out_value(success, success_);
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* error) override {
    return out_value(error, static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(error_));
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return out_value(id, id_); }
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* http) override {
    return out_value(http, http_);
  }

 private:
  bool success_;
  int error_;
  int http_;
  UINT64 id_;
};

class DownloadOperation : public StubICoreWebView2DownloadOperation {
 public:
  explicit DownloadOperation(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return out_text(uri_, uri); }

 private:
  std::wstring uri_;
};

class DownloadStartingArgs : public StubICoreWebView2DownloadStartingEventArgs {
 public:
  DownloadStartingArgs(std::wstring uri, std::wstring path, Outcome* outcome)
      : operation_(make<DownloadOperation>(std::move(uri))),
        path_(std::move(path)),
        outcome_(outcome) {}
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** out) override {
    return operation_.give(out);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { return out_value(cancel, cancel_); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
    return out_text(path_, path);
  }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
    if (!path) return E_INVALIDARG;
    path_ = path;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    return out_value(handled, handled_);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    return outcome_->defer().give(deferral);
  }
  bool cancelled() const { return cancel_; }
  const std::wstring& path() const { return path_; }

 private:
  Ref<DownloadOperation> operation_;
  std::wstring path_;
  Outcome* outcome_;
  BOOL cancel_ = FALSE;
  BOOL handled_ = FALSE;
};

class NewWindowArgs : public StubICoreWebView2NewWindowRequestedEventArgs {
 public:
  NewWindowArgs(std::wstring uri, Outcome* outcome) : uri_(std::move(uri)), outcome_(outcome) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return out_text(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    new_window_ = Ref<ICoreWebView2>::share(window);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    return new_window_.give(window);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    return out_value(handled, handled_);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    return out_value(user, TRUE);
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    return outcome_->defer().give(deferral);
  }
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override { return out_text(L"_blank", name); }
  bool handled() const { return handled_; }
  bool window_given() const { return static_cast<bool>(new_window_); }

 private:
  std::wstring uri_;
  Outcome* outcome_;
  Ref<ICoreWebView2> new_window_;
  BOOL handled_ = FALSE;
};

class MessageArgs : public StubICoreWebView2WebMessageReceivedEventArgs {
 public:
  MessageArgs(std::wstring source, std::wstring json, std::optional<std::wstring> text)
      : source_(std::move(source)), json_(std::move(json)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    return out_text(source_, source);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    return out_text(json_, json);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    if (!text) return E_POINTER;
    if (!text_) {
      *text = nullptr;
      return E_INVALIDARG;
    }
    return out_text(*text_, text);
  }

 private:
  std::wstring source_;
  std::wstring json_;
  std::optional<std::wstring> text_;
};

std::string base64(std::string_view data) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < data.size(); at += 3) {
    const std::size_t left = data.size() - at;
    unsigned value = static_cast<unsigned char>(data[at]) << 16;
    if (left > 1) value |= static_cast<unsigned char>(data[at + 1]) << 8;
    if (left > 2) value |= static_cast<unsigned char>(data[at + 2]);
    out += kDigits[(value >> 18) & 63];
    out += kDigits[(value >> 12) & 63];
    out += left > 1 ? kDigits[(value >> 6) & 63] : '=';
    out += left > 2 ? kDigits[value & 63] : '=';
  }
  return out;
}

// What the runtime gives for a document it shows in its PDF viewer: the viewer's own page.
constexpr char kPdfViewerHtml[] =
    "<!doctype html><embed name='0' style='position:absolute; left: 0; top: 0;' width='100%' "
    "height='100%' src='about:blank' type='application/pdf' internalid='0'>";

// A response as WebResourceResponseReceived shows it.
class ResponseView : public StubICoreWebView2WebResourceResponseView {
 public:
  ResponseView(int status, Headers headers, std::string content)
      : status_(status), content_(std::move(content)) {
    headers_ = make<ResponseHeaders>();
    headers_->headers = std::move(headers);
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override {
    return headers_.give(headers);
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    return out_value(status, status_);
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    return out_text(status_ == 200 ? L"OK" : L"", reason);
  }
  HRESULT STDMETHODCALLTYPE
  GetContent(ICoreWebView2WebResourceResponseViewGetContentCompletedHandler* handler) override {
    if (!handler) return E_POINTER;
    log(std::string("response_content ") + (content_ == kPdfViewerHtml ? "viewer_html" : "body"));
    auto kept = Ref<ICoreWebView2WebResourceResponseViewGetContentCompletedHandler>::share(handler);
    const std::string content = content_;
    post([kept, content] {
      Ref<IStream> stream(SHCreateMemStream(reinterpret_cast<const BYTE*>(content.data()),
                                            static_cast<UINT>(content.size())));
      kept->Invoke(S_OK, stream.get());
    });
    return S_OK;
  }

 private:
  int status_;
  std::string content_;
  Ref<ResponseHeaders> headers_;
};

class ResponseReceivedArgs : public StubICoreWebView2WebResourceResponseReceivedEventArgs {
 public:
  ResponseReceivedArgs(Ref<Request> request, Ref<ResponseView> response)
      : request_(std::move(request)), response_(std::move(response)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    return request_.give(request);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponseView** response) override {
    return response_.give(response);
  }

 private:
  Ref<Request> request_;
  Ref<ResponseView> response_;
};

class StringCollection : public StubICoreWebView2StringCollection {
 public:
  explicit StringCollection(std::vector<std::wstring> items) : items_(std::move(items)) {}
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override {
    return out_value(count, static_cast<UINT32>(items_.size()));
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, LPWSTR* value) override {
    if (index >= items_.size()) return E_INVALIDARG;
    return out_text(items_[index], value);
  }

 private:
  std::vector<std::wstring> items_;
};

// The PEM blocks of a file, in order: the server's certificate first, then its issuers.
std::vector<std::wstring> pem_blocks(const std::string& text) {
  std::vector<std::wstring> blocks;
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::size_t at = 0;
  while ((at = text.find(kBegin, at)) != std::string::npos) {
    const auto end = text.find(kEnd, at);
    if (end == std::string::npos) break;
    blocks.push_back(widen(text.substr(at, end + kEnd.size() - at) + "\n"));
    at = end + kEnd.size();
  }
  return blocks;
}

class Certificate : public StubICoreWebView2Certificate {
 public:
  explicit Certificate(std::vector<std::wstring> blocks) : blocks_(std::move(blocks)) {}
  HRESULT STDMETHODCALLTYPE ToPemEncoding(LPWSTR* pem) override {
    return out_text(blocks_.empty() ? std::wstring() : blocks_.front(), pem);
  }
  HRESULT STDMETHODCALLTYPE
  get_PemEncodedIssuerCertificateChain(ICoreWebView2StringCollection** chain) override {
    std::vector<std::wstring> issuers;
    if (blocks_.size() > 1) issuers.assign(blocks_.begin() + 1, blocks_.end());
    return make<StringCollection>(std::move(issuers)).give(chain);
  }

 private:
  std::vector<std::wstring> blocks_;
};

class CertificateErrorArgs : public StubICoreWebView2ServerCertificateErrorDetectedEventArgs {
 public:
  CertificateErrorArgs(std::wstring uri, std::vector<std::wstring> blocks, Outcome* outcome)
      : uri_(std::move(uri)),
        certificate_(make<Certificate>(std::move(blocks))),
        outcome_(outcome) {}
  HRESULT STDMETHODCALLTYPE get_ErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    return out_value(status, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID);
  }
  HRESULT STDMETHODCALLTYPE get_RequestUri(LPWSTR* uri) override { return out_text(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_ServerCertificate(ICoreWebView2Certificate** certificate) override {
    return certificate_.give(certificate);
  }
  HRESULT STDMETHODCALLTYPE
  get_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION* action) override {
    if (!action) return E_POINTER;
    *action = action_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action) override {
    action_ = action;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    return outcome_->defer().give(deferral);
  }
  const char* action_name() const {
    switch (action_) {
      case COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW:
        return "ALWAYS_ALLOW";
      case COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL:
        return "CANCEL";
      default:
        return "DEFAULT";
    }
  }

 private:
  std::wstring uri_;
  Ref<Certificate> certificate_;
  Outcome* outcome_;
  COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action_ =
      COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT;
};

class ProcessFailedArgs : public StubICoreWebView2ProcessFailedEventArgs {
 public:
  explicit ProcessFailedArgs(int kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    return out_value(kind, static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind_));
  }
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override {
    return out_value(reason, COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED);
  }
  HRESULT STDMETHODCALLTYPE get_ExitCode(int* code) override {
    if (!code) return E_POINTER;
    *code = -1073741819;  // an access violation
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* description) override {
    return out_text(L"", description);
  }

 private:
  int kind_;
};

// A script's answer: at once, or, for window.print() with a print dialog played, when the
// dialog closes (the page's script waits on it).
void answer_script(std::wstring_view script, std::function<void()> answer) {
  auto& rt = runtime();
  if (rt.print_dialog_ms == 0 || script.find(L"window.print()") == std::wstring_view::npos) {
    post(std::move(answer));
    return;
  }
  rt.delayed.emplace_back(GetTickCount() + rt.print_dialog_ms, [answer = std::move(answer)] {
    log("print_dialog_closed");
    answer();
  });
  SetTimer(rt.queue, kDelayTimer, 50, nullptr);
}

// What a script evaluates to here: only the question for window.chrome.webview has an answer.
std::wstring script_value(std::wstring_view script) {
  if (script.find(L"document.fonts.status") != std::wstring_view::npos) {
    auto& rt = runtime();
    if (rt.fonts_loading_asks == 0) return L"\"loaded\"";
    --rt.fonts_loading_asks;
    return L"\"loading\"";
  }
  if (script.find(L"chrome.webview") == std::wstring_view::npos) return L"null";
  return runtime().no_chrome_webview ? L"false" : L"true";
}

class ScriptResult : public StubICoreWebView2ExecuteScriptResult {
 public:
  explicit ScriptResult(std::wstring json = L"null") : json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Succeeded(BOOL* succeeded) override {
    return out_value(succeeded, TRUE);
  }
  HRESULT STDMETHODCALLTYPE get_ResultAsJson(LPWSTR* json) override {
    return out_text(json_, json);
  }
  HRESULT STDMETHODCALLTYPE TryGetResultAsString(LPWSTR* text, BOOL* is_text) override {
    if (!text || !is_text) return E_POINTER;
    *is_text = FALSE;
    return out_text(L"", text);
  }

 private:
  std::wstring json_;
};

class ContentLoadingArgs : public StubICoreWebView2ContentLoadingEventArgs {
 public:
  ContentLoadingArgs(bool error_page, UINT64 id) : error_page_(error_page), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error_page) override {
    return out_value(error_page, error_page_);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return out_value(id, id_); }

 private:
  bool error_page_;
  UINT64 id_;
};

// ---- settings and controller properties ------------------------------------------------------

class PropertyBag {
 public:
  PropertyBag(const char* name, std::map<std::wstring, long long> defaults)
      : name_(name), numbers_(std::move(defaults)) {}
  HRESULT put(const wchar_t* property, long long value) {
    log(std::string(name_) + " " + narrow(property) + " " + std::to_string(value));
    numbers_[property] = value;
    return S_OK;
  }
  HRESULT put_text(const wchar_t* property, LPCWSTR value) {
    log(std::string(name_) + " " + narrow(property) + " " + narrow_or_null(value));
    texts_[property] = value ? value : L"";
    return S_OK;
  }
  HRESULT get(const wchar_t* property, long long& value) const {
    const auto found = numbers_.find(property);
    value = found == numbers_.end() ? 0 : found->second;
    return S_OK;
  }
  HRESULT get_text(const wchar_t* property, LPWSTR* value) const {
    const auto found = texts_.find(property);
    return out_text(found == texts_.end() ? std::wstring() : found->second, value);
  }
  void set_text(const wchar_t* property, std::wstring value) {
    texts_[property] = std::move(value);
  }

 private:
  const char* name_;
  std::map<std::wstring, long long> numbers_;
  std::map<std::wstring, std::wstring> texts_;
};

class Settings : public StubICoreWebView2Settings {
 public:
  Settings()
      : bag_(kBagName, {{L"IsScriptEnabled", 1},
                        {L"IsWebMessageEnabled", 1},
                        {L"AreDefaultScriptDialogsEnabled", 1},
                        {L"IsStatusBarEnabled", 1},
                        {L"AreDevToolsEnabled", 1},
                        {L"AreDefaultContextMenusEnabled", 1},
                        {L"AreHostObjectsAllowed", 1},
                        {L"IsZoomControlEnabled", 1},
                        {L"IsBuiltInErrorPageEnabled", 1},
                        {L"AreBrowserAcceleratorKeysEnabled", 1},
                        {L"IsGeneralAutofillEnabled", 1},
                        {L"IsPinchZoomEnabled", 1},
                        {L"IsSwipeNavigationEnabled", 1},
                        {L"IsReputationCheckingRequired", 1}}) {
    bag_.set_text(L"UserAgent",
                  L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/" + runtime().browser_version);
  }

 protected:
  HRESULT bag_put(const wchar_t* name, long long value) override {
    if (runtime().refused_settings.contains(narrow(name))) return E_FAIL;
    return bag_.put(name, value);
  }
  HRESULT bag_put_text(const wchar_t* name, LPCWSTR value) override {
    return bag_.put_text(name, value);
  }
  HRESULT bag_get(const wchar_t* name, long long& value) override { return bag_.get(name, value); }
  HRESULT bag_get_text(const wchar_t* name, LPWSTR* value) override {
    return bag_.get_text(name, value);
  }

 public:
  long long number(const wchar_t* name) const {
    long long value = 0;
    bag_.get(name, value);
    return value;
  }

 private:
  PropertyBag bag_;
};

// The settings a host gives Print; only what the runtime's settings hold, logged as one line.
class PrintSettings : public StubICoreWebView2PrintSettings {
 public:
  HRESULT STDMETHODCALLTYPE put_PrinterName(LPCWSTR name) override {
    printer_ = name ? name : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Copies(INT32 copies) override {
    if (copies < 1 || copies > 999) return E_INVALIDARG;
    copies_ = copies;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_PageWidth(double inches) override {
    if (inches <= 0) return E_INVALIDARG;
    width_ = inches;
    size_given_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_PageHeight(double inches) override {
    if (inches <= 0) return E_INVALIDARG;
    height_ = inches;
    size_given_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_MediaSize(COREWEBVIEW2_PRINT_MEDIA_SIZE size) override {
    if (size != COREWEBVIEW2_PRINT_MEDIA_SIZE_DEFAULT &&
        size != COREWEBVIEW2_PRINT_MEDIA_SIZE_CUSTOM)
      return E_INVALIDARG;
    media_size_ = size;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_MediaSize(COREWEBVIEW2_PRINT_MEDIA_SIZE* size) override {
    return out_value(size, media_size_);
  }
  HRESULT STDMETHODCALLTYPE put_Orientation(COREWEBVIEW2_PRINT_ORIENTATION orientation) override {
    orientation_ = orientation;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_MarginTop(double inches) override { return margin(0, inches); }
  HRESULT STDMETHODCALLTYPE put_MarginRight(double inches) override { return margin(1, inches); }
  HRESULT STDMETHODCALLTYPE put_MarginBottom(double inches) override { return margin(2, inches); }
  HRESULT STDMETHODCALLTYPE put_MarginLeft(double inches) override { return margin(3, inches); }
  HRESULT STDMETHODCALLTYPE put_ShouldPrintHeaderAndFooter(BOOL on) override {
    header_footer_ = on;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ShouldPrintBackgrounds(BOOL on) override {
    backgrounds_ = on;
    return S_OK;
  }

  // "print printer=office copies=2 page=8.27x11.69in orientation=portrait margins=default ...":
  // sizes to two decimals of an inch; margins as top,right,bottom,left.
  std::string describe() const {
    auto inches = [](double value) {
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", value);
      return std::string(text);
    };
    std::string margins = "default";
    if (margins_given_) {
      margins = inches(margins_[0]) + "," + inches(margins_[1]) + "," + inches(margins_[2]) + "," +
                inches(margins_[3]);
    }
    // The sizes count only with MediaSize CUSTOM; otherwise the printer's own paper.
    std::string page = inches(width_) + "x" + inches(height_) + "in";
    if (media_size_ != COREWEBVIEW2_PRINT_MEDIA_SIZE_CUSTOM) {
      page = size_given_ ? "printer_default(" + page + " ignored)" : "printer_default";
    }
    return "print printer=" + narrow(printer_) + " copies=" + std::to_string(copies_) +
           " page=" + page + " orientation=" +
           (orientation_ == COREWEBVIEW2_PRINT_ORIENTATION_LANDSCAPE ? "landscape" : "portrait") +
           " margins=" + margins + " header_footer=" + std::to_string(header_footer_) +
           " backgrounds=" + std::to_string(backgrounds_);
  }

 private:
  HRESULT margin(int side, double inches) {
    if (inches < 0) return E_INVALIDARG;
    margins_[side] = inches;
    margins_given_ = true;
    return S_OK;
  }

  // The runtime's defaults: the default printer, Letter, portrait, 1 cm margins, header and
  // footer on, no backgrounds.
  std::wstring printer_;
  int copies_ = 1;
  double width_ = 8.5;
  double height_ = 11;
  bool size_given_ = false;
  COREWEBVIEW2_PRINT_MEDIA_SIZE media_size_ = COREWEBVIEW2_PRINT_MEDIA_SIZE_DEFAULT;
  COREWEBVIEW2_PRINT_ORIENTATION orientation_ = COREWEBVIEW2_PRINT_ORIENTATION_PORTRAIT;
  std::array<double, 4> margins_{0.4, 0.4, 0.4, 0.4};
  bool margins_given_ = false;
  BOOL header_footer_ = TRUE;
  BOOL backgrounds_ = FALSE;
};

class ScriptDialogArgs : public StubICoreWebView2ScriptDialogOpeningEventArgs {
 public:
  ScriptDialogArgs(std::wstring uri, std::wstring message, Outcome* outcome)
      : uri_(std::move(uri)), message_(std::move(message)), outcome_(outcome) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return out_text(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) override {
    return out_value(kind, COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT);
  }
  HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* message) override {
    return out_text(message_, message);
  }
  HRESULT STDMETHODCALLTYPE Accept() override {
    accepted_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultText(LPWSTR* text) override { return out_text(L"", text); }
  HRESULT STDMETHODCALLTYPE get_ResultText(LPWSTR* text) override { return out_text(L"", text); }
  HRESULT STDMETHODCALLTYPE put_ResultText(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    return outcome_->defer().give(deferral);
  }
  bool accepted() const { return accepted_; }

 private:
  std::wstring uri_;
  std::wstring message_;
  Outcome* outcome_;
  bool accepted_ = false;
};

// ---- the web view ---------------------------------------------------------------------------

class WebView : public StubICoreWebView2 {
 public:
  explicit WebView(ICoreWebView2Environment* environment) : environment_(environment) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    return settings_.give(settings);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    if (dead_call(*dead_, "ICoreWebView2::get_Source")) return kInvalidState;
    return out_text(source_, uri);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (wrong_thread("ICoreWebView2::Navigate")) return RPC_E_WRONG_THREAD;
    if (dead_call(*dead_, "ICoreWebView2::Navigate")) return kInvalidState;
    if (!uri) return E_INVALIDARG;
    log("navigate " + narrow(uri));
    std::wstring target = uri;
    post([this, target] {
      const auto& files = runtime().download_addresses;
      if (const auto file = files.find(target); file != files.end()) {
        download_navigation(target, file->second);
      } else {
        navigate(target, false, -1);
      }
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    if (wrong_thread("ICoreWebView2::NavigateToString")) return RPC_E_WRONG_THREAD;
    if (dead_call(*dead_, "ICoreWebView2::NavigateToString")) return kInvalidState;
    if (!html) return E_INVALIDARG;
    log("navigate_to_string " + one_line(narrow(html), 200));
    post([this] { navigate(L"about:blank", false, -1); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (wrong_thread("ICoreWebView2::Reload")) return RPC_E_WRONG_THREAD;
    if (dead_call(*dead_, "ICoreWebView2::Reload")) return kInvalidState;
    log("reload " + narrow(source_));
    post([this] { navigate(source_, false, -1); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    log("stop");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GoBack() override {
    log("go_back");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GoForward() override {
    log("go_forward");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) override { return out_value(can, FALSE); }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) override { return out_value(can, FALSE); }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
    return out_text(title_, title);
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
    return out_value(id, GetCurrentProcessId());
  }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
    log("open_dev_tools");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Print(ICoreWebView2PrintSettings* settings,
                                  ICoreWebView2PrintCompletedHandler* handler) override {
    if (wrong_thread("ICoreWebView2_16::Print")) return RPC_E_WRONG_THREAD;
    if (dead_call(*dead_, "ICoreWebView2_16::Print")) return kInvalidState;
    auto* ours = dynamic_cast<PrintSettings*>(settings);
    log(ours ? ours->describe() : std::string(settings ? "print foreign_settings" : "print null"));
    // The runtime's PDF viewer prints as a page would, and its pages come out blank.
    if (shows_pdf_viewer_) log("print_pdf_viewer blank_pages");
    // A web view that is not shown lays nothing out: its print never finishes.
    if (const std::string why = not_shown ? not_shown() : std::string(); !why.empty()) {
      log("print_unanswered " + why);
      return S_OK;
    }
    if (runtime().print_never_answers) {
      log("print_unanswered under_way");
      return S_OK;
    }
    if (handler) {
      auto kept = Ref<ICoreWebView2PrintCompletedHandler>::share(handler);
      const COREWEBVIEW2_PRINT_STATUS status = runtime().print_status;
      post([kept, status] {
        const HRESULT result =
            status == COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR ? E_INVALIDARG : S_OK;
        log("print_answered " + std::to_string(static_cast<int>(status)));
        kept->Invoke(result, status);
      });
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (wrong_thread("ICoreWebView2::AddScriptToExecuteOnDocumentCreated"))
      return RPC_E_WRONG_THREAD;
    if (dead_call(*dead_, "ICoreWebView2::AddScriptToExecuteOnDocumentCreated")) {
      return kInvalidState;
    }
    if (!script) return E_INVALIDARG;
    const std::string text = narrow(script);
    log("script_added " + one_line(text, 200));
    read_bridge(text);
    scripts_.push_back(text);
    const std::wstring id = std::to_wstring(++script_count_);
    if (runtime().never_answer.contains("script")) {
      log("script_unanswered");
      return S_OK;
    }
    if (handler) {
      auto kept =
          Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler);
      post([kept, id] { kept->Invoke(S_OK, id.c_str()); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    log("script_removed " + narrow_or_null(id));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (wrong_thread("ICoreWebView2::ExecuteScript")) return RPC_E_WRONG_THREAD;
    if (dead_call(*dead_, "ICoreWebView2::ExecuteScript")) return kInvalidState;
    log("execute_script " + one_line(narrow_or_null(script), 200));
    if (script &&
        std::wstring_view(script).find(L"const tamselPdf = ") != std::wstring_view::npos &&
        !runtime().no_chrome_webview) {
      fetch_pdf(narrow(script));
    }
    if (handler) {
      auto kept = Ref<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler);
      const std::wstring value = script_value(script ? script : L"");
      answer_script(script ? script : L"", [kept, value] { kept->Invoke(S_OK, value.c_str()); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScriptWithResult(
      LPCWSTR script, ICoreWebView2ExecuteScriptWithResultCompletedHandler* handler) override {
    if (wrong_thread("ICoreWebView2_21::ExecuteScriptWithResult")) return RPC_E_WRONG_THREAD;
    if (dead_call(*dead_, "ICoreWebView2_21::ExecuteScriptWithResult")) return kInvalidState;
    log("execute_script_with_result " + one_line(narrow_or_null(script), 200));
    if (handler) {
      auto kept = Ref<ICoreWebView2ExecuteScriptWithResultCompletedHandler>::share(handler);
      const std::wstring value = script_value(script ? script : L"");
      answer_script(script ? script : L"",
                    [kept, value] { kept->Invoke(S_OK, make<ScriptResult>(value).get()); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (wrong_thread("ICoreWebView2::PostWebMessageAsJson")) return RPC_E_WRONG_THREAD;
    if (dead_call(*dead_, "ICoreWebView2::PostWebMessageAsJson")) return kInvalidState;
    log("post_message " + one_line(narrow_or_null(json)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    if (wrong_thread("ICoreWebView2::PostWebMessageAsString")) return RPC_E_WRONG_THREAD;
    if (dead_call(*dead_, "ICoreWebView2::PostWebMessageAsString")) return kInvalidState;
    log("post_message_string " + one_line(narrow_or_null(text)));
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (dead_call(*dead_, "ICoreWebView2::AddWebResourceRequestedFilter")) return kInvalidState;
    if (!uri) return E_INVALIDARG;
    log("resource_filter " + narrow(uri) + " " + std::to_string(context));
    filters_.push_back(Filter{uri, context, std::nullopt});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    if (!uri) return E_INVALIDARG;
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(kinds));
    log("resource_filter " + narrow(uri) + " " + std::to_string(context) + " kinds=" + text);
    filters_.push_back(Filter{uri, context, static_cast<unsigned>(kinds)});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (!uri) return E_INVALIDARG;
    log("resource_filter_removed " + narrow(uri));
    std::erase_if(filters_, [&](const Filter& f) {
      return !f.kinds && f.uri == uri && f.context == context;
    });
    return S_OK;
  }

#define STANDIN_EVENT(Name, Handler, list)                                                         \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
    if (runtime().refused_events.contains(#Name)) {                                                \
      log("event_refused " #Name);                                                                 \
      return E_FAIL;                                                                               \
    }                                                                                              \
    log("subscribed " #Name);                                                                      \
    return list.add(handler, token);                                                               \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                 \
    return list.remove(token);                                                                     \
  }
  STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler,
                navigation_starting_)
  STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler,
                navigation_completed_)
  STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window_)
  STANDIN_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler, download_starting_)
  STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, resource_)
  STANDIN_EVENT(WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler,
                response_received_)
  STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, message_)
  STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed_)
  STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_loading_)
  STANDIN_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler, source_changed_)
  STANDIN_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler, title_changed_)
  STANDIN_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler, script_dialog_)
  STANDIN_EVENT(ServerCertificateErrorDetected,
                ICoreWebView2ServerCertificateErrorDetectedEventHandler, certificate_error_)
#undef STANDIN_EVENT

  // -- what the page and the network do, from the case file ------------------------------------

  // A top-level navigation: NavigationStarting, then (unless cancelled) the document's request
  // when a filter takes it, then NavigationCompleted. `fail` >= 0 makes it fail with that status.
  void navigate(const std::wstring& uri, bool user, int fail, const std::wstring& referer = {}) {
    const UINT64 id = ++navigation_id_;
    Headers headers;
    if (!referer.empty()) headers.emplace_back(L"Referer", referer);
    auto args = make<NavigationStartingArgs>(uri, user, id, std::move(headers));
    navigation_starting_.raise(this, args.get());
    log("navigation_starting " + narrow(uri) + " cancel=" + (args->cancelled() ? "1" : "0"));
    if (args->cancelled()) {
      complete_navigation(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0, id);
      return;
    }
    // A new document replaces the renderer's state: a hang ends with it.
    runtime().hang_until = 0;
    set_source(uri);
    if (fail >= 0) {
      commit(true, id);
      complete_navigation(false, fail, 0, id);
      return;
    }
    shows_pdf_viewer_ = false;
    if (!filtered(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT)) {
      const auto status = runtime().address_statuses.find(uri);
      const auto pdf = runtime().pdf_addresses.find(uri);
      std::function<void()> late_answer;  // the PDF's answer, heard after the load completed
      if (pdf != runtime().pdf_addresses.end()) {
        shows_pdf_viewer_ = true;
        const std::size_t size = read_file(pdf->second).size();
        auto answer = [this, uri, size] {
          response_received(
              uri, 200,
              {{L"Content-Type", L"application/pdf"}, {L"Content-Length", std::to_wstring(size)}},
              kPdfViewerHtml);
        };
        if (runtime().pdf_response_first) {
          answer();
        } else {
          late_answer = answer;
        }
      } else if (uri.starts_with(L"https://")) {
        response_received(uri, status == runtime().address_statuses.end() ? 200 : status->second,
                          {{L"Content-Type", L"text/html; charset=utf-8"}}, "<!doctype html>");
      }
      commit(false, id);
      complete_with_status(status == runtime().address_statuses.end() ? 200 : status->second, id);
      if (late_answer) late_answer();
      return;
    }
    request(L"GET", uri, {{L"Accept", L"text/html,*/*"}}, {},
            COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, [this, id](int status) {
              if (status == 0) {
                commit(true, id);
                complete_navigation(false, COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, 0,
                                    id);
              } else {
                commit(false, id);
                complete_with_status(status, id);
              }
            });
  }

  // The answer to a request of the web view, as the host hears of it.
  void response_received(const std::wstring& uri, int status, Headers headers,
                         std::string content) {
    log("response_received " + narrow(uri) + " " + std::to_string(status) + " " +
        (headers.empty() ? std::string() : narrow(headers.front().second)));
    auto args = make<ResponseReceivedArgs>(
        make<Request>(L"GET", uri, Headers{}, std::string()),
        make<ResponseView>(status, std::move(headers), std::move(content)));
    response_received_.raise(this, args.get());
  }

  // A page's fetch of a PDF, as the host's fetch script makes it and posts its answer.
  void fetch_pdf(const std::string& script) {
    const auto quoted = [&](std::string_view marker) -> std::string {
      const auto at = script.find(marker);
      if (at == std::string::npos) return {};
      const auto begin = at + marker.size();
      const auto end = script.find('"', begin);
      return end == std::string::npos ? std::string() : script.substr(begin, end - begin);
    };
    const std::string marker = quoted("const tamselPdf = \"");
    const std::string address = quoted("fetch(\"");
    const auto limit_at = script.find("const limit = ");
    const std::size_t limit =
        limit_at == std::string::npos ? 0 : std::stoull(script.substr(limit_at + 14));
    std::string options;
    if (script.find("credentials: 'include'") != std::string::npos)
      options += "credentials=include ";
    if (script.find("cache: 'force-cache'") != std::string::npos) options += "cache=force-cache ";
    std::string answer;
    const auto pdf = runtime().pdf_addresses.find(widen(address));
    if (pdf == runtime().pdf_addresses.end()) {
      answer = "status 404";
    } else {
      const std::string bytes = read_file(pdf->second);
      answer = bytes.size() > limit ? "too-large" : "bytes " + base64(bytes);
    }
    log("fetch " + address + " " + options + "-> " + answer.substr(0, answer.find(' ')) +
        (answer.starts_with("bytes ") ? " " + std::to_string(answer.size() - 6) : ""));
    auto kept = Ref<WebView>::share(this);
    const std::wstring source = source_;
    const std::wstring text = widen(marker + answer);
    auto raise = [kept, source, text] {
      if (kept->dead()) return;
      kept->message(source, json_quote(text), text);
    };
    auto& rt = runtime();
    if (rt.pdf_fetch_delay_ms == 0) {
      post(std::move(raise));
      return;
    }
    rt.delayed.emplace_back(GetTickCount() + rt.pdf_fetch_delay_ms, std::move(raise));
    SetTimer(rt.queue, kDelayTimer, 50, nullptr);
  }

  void start_pending(const std::wstring& uri) {
    const UINT64 id = ++navigation_id_;
    auto args = make<NavigationStartingArgs>(uri, true, id, Headers{});
    navigation_starting_.raise(this, args.get());
    log("navigation_starting " + narrow(uri) + " cancel=" + (args->cancelled() ? "1" : "0"));
    if (args->cancelled()) {
      complete_navigation(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0, id);
      return;
    }
    pending_navigation_ = std::pair{uri, id};
  }

  void commit_pending() {
    if (!pending_navigation_) return;
    const auto [uri, id] = *pending_navigation_;
    pending_navigation_.reset();
    runtime().hang_until = 0;
    set_source(uri);
    commit(false, id);
    complete_navigation(true, 0, 200, id);
  }

  // The new document (the page's, or the runtime's error page) is committed.
  void commit(bool error_page, UINT64 id) {
    log(std::string("content_loading") + (error_page ? " error_page" : ""));
    auto args = make<ContentLoadingArgs>(error_page, id);
    content_loading_.raise(this, args.get());
  }

  // A link whose answer is a file: the runtime reports the navigation as aborted, with no
  // document committed and the page left as it was, and only then offers the download.
  void download_navigation(const std::wstring& uri, const std::wstring& path,
                           bool download_first = false) {
    const UINT64 id = ++navigation_id_;
    auto args = make<NavigationStartingArgs>(uri, true, id, Headers{});
    navigation_starting_.raise(this, args.get());
    log("navigation_starting " + narrow(uri) + " cancel=" + (args->cancelled() ? "1" : "0"));
    if (args->cancelled()) {
      complete_navigation(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0, id);
      return;
    }
    // A PDF given as an attachment: its answer is heard as a PDF's before the download.
    if (const auto pdf = runtime().pdf_addresses.find(uri); pdf != runtime().pdf_addresses.end()) {
      response_received(uri, 200,
                        {{L"Content-Type", L"application/pdf"},
                         {L"Content-Disposition", L"attachment; filename=\"document.pdf\""}},
                        read_file(pdf->second));
    }
    if (download_first) download(uri, path);
    complete_navigation(false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, 0, id);
    if (!download_first) download(uri, path);
  }

  // A document the server answered: 4xx and 5xx are no success, with no network error.
  void complete_with_status(int http, UINT64 id) {
    complete_navigation(http < 400, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, http, id);
  }

  void complete_navigation(bool success, int error, int http, UINT64 id) {
    log("navigation_completed success=" + std::to_string(success) +
        " error=" + std::to_string(error) + " http=" + std::to_string(http));
    auto args = make<NavigationCompletedArgs>(success, error, http, id);
    navigation_completed_.raise(this, args.get());
    if (document && success && !runtime().document_steps.empty()) {
      // The document's scripts run once it has loaded, in the same turn.
      auto steps = std::exchange(runtime().document_steps, {});
      for (const Step& step : steps) document_plays(step);
    }
    if (!first_completed_) {
      first_completed_ = true;
      runtime().steps_running = true;
    }
  }

  bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                Source source = Source::kTop) const {
    return std::any_of(filters_.begin(), filters_.end(), [&](const Filter& filter) {
      // The plain filter: the top document and its same-origin frames only.
      const bool from_source =
          filter.kinds ? (*filter.kinds & source_kind(source)) != 0 : source == Source::kTop;
      return from_source &&
             (filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ||
              filter.context == context) &&
             wildcard_match(filter.uri, uri);
    });
  }

  // A request the page makes; `done` gets the status the host answered, 0 for none.
  void request(const std::wstring& method, const std::wstring& uri, Headers headers,
               std::string body, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
               std::function<void(int)> done, Source source = Source::kTop) {
    log("request " + narrow(method) + " " + narrow(uri) + " body=" + std::to_string(body.size()) +
        (source == Source::kTop ? "" : " from=" + std::to_string(static_cast<int>(source))));
    if (!filtered(uri, context, source) || resource_.empty()) {
      log("request_unfiltered " + narrow(uri));
      if (done) done(0);
      return;
    }
    auto request = make<Request>(method, uri, std::move(headers), std::move(body));
    auto* outcome = new Outcome();
    auto args = make<ResourceArgs>(request, context, source, outcome, dead_);
    outcome->on_finish([args, done] {
      auto* response = args->response();
      int status = 0;
      if (!response) {
        log("response none");
      } else {
        response->get_StatusCode(&status);
        if (auto* ours = dynamic_cast<Response*>(response)) {
          ours->log_outcome();
        } else {
          log("response " + std::to_string(status) + " (not made by the environment)");
        }
      }
      if (done) done(status);
    });
    resource_.raise(this, args.get());
    outcome->handlers_done();
  }

  void download(const std::wstring& uri, const std::wstring& path) {
    auto* outcome = new Outcome();
    auto args = make<DownloadStartingArgs>(uri, free_path(path), outcome);
    outcome->on_finish([args, uri] {
      if (!args->cancelled() && save_file(args->path())) {
        log("download_overwrote " + narrow(args->path()));
      }
      log("download " + narrow(uri) +
          (args->cancelled() ? std::string(" cancelled") : " saved_as " + narrow(args->path())));
    });
    download_starting_.raise(this, args.get());
    outcome->handlers_done();
  }

  void new_window(const std::wstring& uri) {
    auto* outcome = new Outcome();
    auto args = make<NewWindowArgs>(uri, outcome);
    outcome->on_finish([args, uri] {
      log("new_window " + narrow(uri) + " handled=" + (args->handled() ? "1" : "0"));
      if (!args->handled() && !args->window_given()) log("popup_opened " + narrow(uri));
    });
    new_window_.raise(this, args.get());
    outcome->handlers_done();
  }

  // A script dialog: the runtime's own on the screen, unless the host has switched those off.
  void script_dialog(const std::wstring& text) {
    if (settings_->number(L"AreDefaultScriptDialogsEnabled") != 0) {
      log("dialog_shown alert " + narrow(text));
      return;
    }
    auto* outcome = new Outcome();
    auto args = make<ScriptDialogArgs>(source_, text, outcome);
    outcome->on_finish([args, text] {
      log("dialog alert " + narrow(text) + (args->accepted() ? " accepted" : " dismissed"));
    });
    script_dialog_.raise(this, args.get());
    outcome->handlers_done();
  }

  void document_plays(const Step& step) {
    log("document_plays " + step.verb + (step.rest.empty() ? "" : " " + step.rest));
    if (step.verb == "new_window") {
      new_window(widen(step.rest));
    } else if (step.verb == "alert") {
      script_dialog(widen(step.rest));
    } else if (step.verb == "print") {
      const bool replaced = std::any_of(scripts_.begin(), scripts_.end(), [](const auto& text) {
        return text.find("defineProperty(window, 'print'") != std::string::npos;
      });
      log(replaced ? "document_print quiet" : "print_dialog_shown");
    } else if (step.verb == "download") {
      const auto parts = split(step.rest, 2);
      download(widen(parts.at(0)), widen(parts.at(1)));
    } else if (step.verb == "navigate") {
      navigate(widen(step.rest), false, -1);
    } else {
      log("bad_step document_plays " + step.verb);
    }
  }

  void message(const std::wstring& source, std::wstring json, std::optional<std::wstring> text,
               bool current = true) {
    // Only the top document posts: a current message's source is what the web view shows.
    if (current && !source.empty()) set_source(source);
    log(std::string(current ? "message " : "stale_message ") + narrow(source) + " " +
        one_line(narrow(json), 300));
    auto args = make<MessageArgs>(source, std::move(json), std::move(text));
    message_.raise(this, args.get());
  }

  void certificate_error(const std::wstring& uri, std::vector<std::wstring> blocks) {
    auto* outcome = new Outcome();
    auto args = make<CertificateErrorArgs>(uri, std::move(blocks), outcome);
    outcome->on_finish(
        [args, uri] { log("cert_action " + narrow(uri) + " " + args->action_name()); });
    certificate_error_.raise(this, args.get());
    outcome->handlers_done();
  }

  // The runtime's documented order for a navigation whose certificate it does not accept: the
  // failed navigation is reported first, then the certificate is put to the host.
  void navigate_certificate_error(const std::wstring& uri, std::vector<std::wstring> blocks) {
    const UINT64 id = ++navigation_id_;
    auto starting = make<NavigationStartingArgs>(uri, true, id, Headers{});
    navigation_starting_.raise(this, starting.get());
    log("navigation_starting " + narrow(uri) + " cancel=" + (starting->cancelled() ? "1" : "0"));
    if (starting->cancelled()) {
      complete_navigation(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0, id);
      return;
    }
    set_source(uri);
    complete_navigation(false, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, 0, id);
    auto* outcome = new Outcome();
    auto args = make<CertificateErrorArgs>(uri, std::move(blocks), outcome);
    const std::shared_ptr<const bool> dead = dead_;
    outcome->on_finish([this, args, uri, dead] {
      log("cert_action " + narrow(uri) + " " + args->action_name());
      if (!*dead && std::string_view(args->action_name()) == "ALWAYS_ALLOW") {
        post([this, uri, dead] {
          if (!*dead) navigate(uri, false, -1);
        });
      }
    });
    certificate_error_.raise(this, args.get());
    outcome->handlers_done();
  }

  void process_failed(int kind) {
    log("process_failed " + std::to_string(kind));
    if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
      runtime().hang_until = 0;
    }
    auto args = make<ProcessFailedArgs>(kind);
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      // Dead before the handlers run, as the runtime's web view is once its browser has gone.
      *dead_ = true;
      runtime().live_environment = 0;
    }
    process_failed_.raise(this, args.get());
  }

  bool dead() const { return *dead_; }

  bool document = false;  // a document web view, not the window's
  // Why the web view is not shown now (empty: it is); set by its controller.
  std::function<std::string()> not_shown;

  void set_source(const std::wstring& uri) {
    if (uri == source_) return;
    source_ = uri;
    source_changed_.raise(this, static_cast<ICoreWebView2SourceChangedEventArgs*>(nullptr));
  }

  void title(const std::wstring& title) {
    title_ = title;
    log("title " + narrow(title));
    title_changed_.raise(this, static_cast<IUnknown*>(nullptr));
  }

 private:
  // The page bridge carries this run's key and the host's call address.
  static void read_bridge(const std::string& script) {
    const auto value = [&](std::string_view marker) -> std::optional<std::string> {
      const auto at = script.find(marker);
      if (at == std::string::npos) return std::nullopt;
      const auto begin = at + marker.size();
      const auto end = script.find('\'', begin);
      if (end == std::string::npos) return std::nullopt;
      return script.substr(begin, end - begin);
    };
    auto& rt = runtime();
    if (auto key = value("const invokeKey = '")) {
      rt.bridge_key = *key;
      log("bridge_key_length " + std::to_string(key->size()));
    }
    if (auto endpoint = value("const endpoint = '")) {
      rt.bridge_endpoint = *endpoint;
      log("bridge_endpoint " + *endpoint);
    }
  }

  ICoreWebView2Environment* environment_;  // outlives the web view
  Ref<Settings> settings_ = make<Settings>();
  std::wstring source_;
  std::wstring title_;
  std::shared_ptr<bool> dead_ = std::make_shared<bool>(false);  // shared with its requests
  struct Filter {
    std::wstring uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    std::optional<unsigned> kinds;  // none: the plain filter
  };
  std::vector<Filter> filters_;
  UINT64 navigation_id_ = 0;
  std::optional<std::pair<std::wstring, UINT64>> pending_navigation_;
  int script_count_ = 0;
  std::vector<std::string> scripts_;
  bool first_completed_ = false;
  EventList<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  EventList<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
  EventList<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  EventList<ICoreWebView2DownloadStartingEventHandler> download_starting_;
  EventList<ICoreWebView2WebResourceRequestedEventHandler> resource_;
  EventList<ICoreWebView2WebResourceResponseReceivedEventHandler> response_received_;
  bool shows_pdf_viewer_ = false;  // the document is the runtime's PDF viewer
  EventList<ICoreWebView2WebMessageReceivedEventHandler> message_;
  EventList<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  EventList<ICoreWebView2ContentLoadingEventHandler> content_loading_;
  EventList<ICoreWebView2SourceChangedEventHandler> source_changed_;
  EventList<ICoreWebView2DocumentTitleChangedEventHandler> title_changed_;
  EventList<ICoreWebView2ServerCertificateErrorDetectedEventHandler> certificate_error_;
  EventList<ICoreWebView2ScriptDialogOpeningEventHandler> script_dialog_;
};

class Controller : public StubICoreWebView2Controller {
 public:
  Controller(HWND parent, Ref<WebView> web_view)
      : parent_(parent), web_view_(std::move(web_view)), bag_(kBagName, {{L"IsVisible", 1}}) {
    web_view_->not_shown = [this]() -> std::string {
      long long visible = 0;
      bag_.get(L"IsVisible", visible);
      if (closed_) return "closed";
      if (visible == 0) return "not_visible";
      if (!IsWindowVisible(parent_)) return "parent_not_shown";
      if (bounds_.right <= bounds_.left || bounds_.bottom <= bounds_.top) return "no_bounds";
      return {};
    };
  }
  ~Controller() override { web_view_->not_shown = nullptr; }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override {
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (dead_call(web_view_->dead(), "ICoreWebView2Controller::get_CoreWebView2")) {
      return kInvalidState;
    }
    return web_view_.give(web_view);
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    bounds_ = bounds;
    log("controller Bounds " + std::to_string(bounds.right - bounds.left) + "x" +
        std::to_string(bounds.bottom - bounds.top));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override { return out_value(bounds, bounds_); }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    return out_value(parent, parent_);
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
    parent_ = parent;
    runtime().parent = parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    log("controller MoveFocus " + std::to_string(reason));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    log("controller_close");
    closed_ = true;
    runtime().hang_until = 0;  // the renderer goes with its web view
    return S_OK;
  }

 protected:
  HRESULT bag_put(const wchar_t* name, long long value) override { return bag_.put(name, value); }
  HRESULT bag_put_text(const wchar_t* name, LPCWSTR value) override {
    return bag_.put_text(name, value);
  }
  HRESULT bag_get(const wchar_t* name, long long& value) override { return bag_.get(name, value); }
  HRESULT bag_get_text(const wchar_t* name, LPWSTR* value) override {
    return bag_.get_text(name, value);
  }

 private:
  HWND parent_;
  Ref<WebView> web_view_;
  PropertyBag bag_;
  RECT bounds_{};
  bool closed_ = false;
};

class Environment : public StubICoreWebView2Environment {
 public:
  explicit Environment(int generation) : generation_(generation) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (wrong_thread("ICoreWebView2Environment::CreateCoreWebView2Controller")) {
      return RPC_E_WRONG_THREAD;
    }
    if (dead_call(generation_ != runtime().live_environment,
                  "ICoreWebView2Environment::CreateCoreWebView2Controller")) {
      return kInvalidState;
    }
    if (!handler) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    // Not the window's: a document web view beside the window's.
    const bool top_level = GetAncestor(parent, GA_PARENT) == GetDesktopWindow();
    const bool document = !top_level || (runtime().parent != nullptr && parent != runtime().parent);
    if (document) {
      log(std::string("create_controller document parent=") +
          (top_level ? "top_level" : "message_only"));
      auto kept = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
      AddRef();
      post([this, parent, kept] {
        auto web_view = make<WebView>(this);
        web_view->document = true;
        auto controller = make<Controller>(parent, web_view);
        kept->Invoke(S_OK, controller.get());
        controllers_.push_back(controller);
        Release();
      });
      return S_OK;
    }
    log("create_controller");
    if (runtime().never_answer.contains("controller")) {
      log("controller_unanswered");
      return S_OK;
    }
    if (runtime().close_at_create_controller) PostMessageW(parent, WM_CLOSE, 0, 0);
    auto kept = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
    if (runtime().controller_failures_left > 0) {
      --runtime().controller_failures_left;
      const HRESULT failure = runtime().controller_failure;
      post([kept, failure] {
        char text[32];
        std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(failure));
        log(std::string("controller_failed ") + text);
        kept->Invoke(failure, nullptr);
      });
      return S_OK;
    }
    AddRef();
    post([this, parent, kept] {
      auto web_view = make<WebView>(this);
      auto controller = make<Controller>(parent, web_view);
      auto& rt = runtime();
      rt.web_view = web_view.get();
      rt.parent = parent;
      rt.started = GetTickCount();
      SetTimer(rt.queue, kStepTimer, 20, nullptr);
      kept->Invoke(S_OK, controller.get());
      controllers_.push_back(controller);
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    log(std::string("controller_options ") + (options ? "given" : "none"));
    return CreateCoreWebView2Controller(parent, handler);
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    if (dead_call(generation_ != runtime().live_environment,
                  "ICoreWebView2Environment::CreateWebResourceResponse")) {
      return kInvalidState;
    }
    if (!response) return E_POINTER;
    return make<Response>(content, status, reason ? reason : L"", headers ? headers : L"")
        .give(response);
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    return out_text(runtime().browser_version, version);
  }
  HRESULT STDMETHODCALLTYPE CreatePrintSettings(ICoreWebView2PrintSettings** settings) override {
    if (!settings) return E_POINTER;
    return make<PrintSettings>().give(settings);
  }

 private:
  int generation_;
  std::vector<Ref<Controller>> controllers_;  // the runtime keeps its controllers alive
};

// ---- the steps of the case file, one per timer tick -------------------------------------------

std::optional<std::wstring> source_argument(const std::string& word) {
  return word == "-" ? std::wstring() : widen(word);
}

void log_window_state() {
  const HWND window = runtime().parent;
  wchar_t title[512] = L"";
  GetWindowTextW(window, title, 512);
  RECT client{};
  GetClientRect(window, &client);
  log("window title=" + narrow(title) + " maximized=" + std::to_string(IsZoomed(window) != 0) +
      " minimized=" + std::to_string(IsIconic(window) != 0) +
      " visible=" + std::to_string(IsWindowVisible(window) != 0) +
      " client=" + std::to_string(client.right) + "x" + std::to_string(client.bottom) +
      " screen=" + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" +
      std::to_string(GetSystemMetrics(SM_CYSCREEN)));
}

// The smallest content area the window lets the user drag it to.
void log_min_size() {
  const HWND window = runtime().parent;
  MINMAXINFO info{};
  info.ptMinTrackSize = {GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
  info.ptMaxTrackSize = {GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
  SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
  log("min_client " + std::to_string(info.ptMinTrackSize.x - (frame.right - frame.left)) + "x" +
      std::to_string(info.ptMinTrackSize.y - (frame.bottom - frame.top)));
}

void run_step(const Step& raw, PendingRequest& pending) {
  auto& rt = runtime();
  WebView* web_view = rt.web_view;
  const std::string rest = expand(raw.rest);
  const std::string& verb = raw.verb;
  const bool event = verb != "sleep" && verb != "wait_for" && verb != "wait_restored" &&
                     verb != "header" && verb != "body" && verb != "body_repeat" &&
                     verb != "body_read_fails" && verb != "request_source" && verb != "request";
  if (event) rt.mark = rt.lines.size();
  if (verb == "sleep") {
    rt.waiting_until = GetTickCount() + std::stoul(rest);
  } else if (verb == "wait_for") {
    const auto parts = split(rest, 2);
    // The prefix may hold blanks: a trailing number is the time limit.
    std::string prefix = rest;
    DWORD limit = 5000;
    const auto last = rest.rfind(' ');
    if (last != std::string::npos &&
        rest.find_first_not_of("0123456789", last + 1) == std::string::npos &&
        last + 1 < rest.size()) {
      prefix = rest.substr(0, last);
      limit = std::stoul(rest.substr(last + 1));
    }
    rt.waiting_until = GetTickCount() + limit;
    rt.waiting_for = [prefix] {
      auto& state = runtime();
      for (std::size_t i = state.mark; i < state.lines.size(); ++i) {
        if (!state.taken.contains(i) && state.lines[i].starts_with(prefix)) {
          state.taken.insert(i);
          return true;
        }
      }
      return false;
    };
    log("waiting_for " + prefix);
  } else if (verb == "navigate") {
    web_view->navigate(widen(rest), true, -1);
  } else if (verb == "navigate_from") {
    const auto parts = split(rest, 3);
    const std::string referer = parts.at(0) == "-" ? std::string() : parts.at(0);
    web_view->navigate(widen(parts.at(2)), parts.at(1) == "1", -1, widen(referer));
  } else if (verb == "navigate_fail") {
    const auto parts = split(rest, 2);
    web_view->navigate(widen(parts.at(0)), true, std::stoi(parts.at(1)));
  } else if (verb == "new_window") {
    web_view->new_window(widen(rest));
  } else if (verb == "download") {
    const auto parts = split(rest, 2);
    web_view->download(widen(parts.at(0)), widen(parts.at(1)));
  } else if (verb == "download_navigation" || verb == "download_navigation_first") {
    const auto parts = split(rest, 2);
    web_view->download_navigation(widen(parts.at(0)), widen(parts.at(1)),
                                  verb == "download_navigation_first");
  } else if (verb == "message_long") {
    const auto parts = split(rest, 3);
    std::wstring text = L"{\"tamsel_call\":1,\"id\":12,\"call\":\"" + widen(parts.at(1)) +
                        L"\",\"key\":\"" + widen(rt.bridge_key) +
                        L"\",\"cmd\":\"print_raw\",\"kind\":\"json\",\"body\":\"";
    text.append(std::stoul(parts.at(2)), L'x');
    text += L"\"}";
    log("message_long " + parts.at(0) + " " + std::to_string(text.size()));
    web_view->message(widen(parts.at(0)), json_quote(L"(long)"), std::move(text));
  } else if (verb == "same_document") {
    web_view->set_source(widen(rest));
  } else if (verb == "navigate_pending") {
    web_view->start_pending(widen(rest));
  } else if (verb == "commit_pending") {
    web_view->commit_pending();
  } else if (verb == "hang") {
    rt.hang_until = GetTickCount() + std::stoul(rest);
    rt.next_unresponsive = GetTickCount() + kUnresponsiveEveryMs;
    log("hang " + rest);
  } else if (verb == "request") {
    const auto parts = split(rest, 2);
    pending = PendingRequest{widen(parts.at(0)), widen(parts.at(1)), {}, {}, Source::kTop};
  } else if (verb == "header") {
    const auto colon = rest.find(':');
    pending.headers.emplace_back(widen(rest.substr(0, colon)),
                                 widen(rest.substr(rest.find_first_not_of(' ', colon + 1))));
  } else if (verb == "body") {
    pending.body = rest;
  } else if (verb == "body_repeat") {
    const auto parts = split(rest, 2);
    pending.body.assign(std::stoul(parts.at(0)), parts.at(1).at(0));
  } else if (verb == "body_read_fails") {
    rt.body_read_fails = true;
  } else if (verb == "request_source") {
    if (const auto source = source_named(rest)) {
      pending.source = *source;
    } else {
      log("bad_step request_source " + rest);
    }
  } else if (verb == "send") {
    web_view->request(pending.method, pending.uri, pending.headers, pending.body,
                      COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, nullptr, pending.source);
  } else if (verb == "message") {
    const auto parts = split(rest, 2);
    std::wstring text = unescape_units(parts.size() > 1 ? parts[1] : "");
    web_view->message(*source_argument(parts.at(0)), json_quote(text), text);
  } else if (verb == "stale_message" || verb == "message_twice") {
    const auto parts = split(rest, 2);
    std::wstring text = unescape_units(parts.size() > 1 ? parts[1] : "");
    const bool current = verb == "message_twice";
    web_view->message(*source_argument(parts.at(0)), json_quote(text), text, current);
    if (current) web_view->message(*source_argument(parts.at(0)), json_quote(text), text);
  } else if (verb == "message_json") {
    const auto parts = split(rest, 2);
    web_view->message(*source_argument(parts.at(0)), widen(parts.size() > 1 ? parts[1] : ""),
                      std::nullopt);
  } else if (verb == "navigate_cert_fail") {
    const auto parts = split(rest, 2);
    web_view->navigate_certificate_error(widen(parts.at(0)),
                                         pem_blocks(read_file(widen(parts.at(1)))));
  } else if (verb == "cert_error") {
    const auto parts = split(rest, 2);
    web_view->certificate_error(widen(parts.at(0)), pem_blocks(read_file(widen(parts.at(1)))));
  } else if (verb == "process_failed") {
    web_view->process_failed(std::stoi(rest));
  } else if (verb == "clock") {
    // Milliseconds since the web view was made, for cases that time the host.
    log("clock " + rest + " " + std::to_string(GetTickCount() - rt.started));
  } else if (verb == "title") {
    web_view->title(widen(rest));
  } else if (verb == "window_state") {
    log_window_state();
  } else if (verb == "source") {
    LPWSTR shown = nullptr;
    web_view->get_Source(&shown);
    log("source " + narrow_or_null(shown));
    CoTaskMemFree(shown);
  } else if (verb == "min_size") {
    log_min_size();
  } else if (verb == "restore") {
    ShowWindow(rt.parent, SW_RESTORE);
    log_window_state();
  } else if (verb == "minimize") {
    ShowWindow(rt.parent, SW_MINIMIZE);
    log_window_state();
  } else if (verb == "wait_restored") {
    rt.waiting_until = GetTickCount();
    rt.waiting_unbounded = true;
    rt.waiting_for = [] {
      const HWND window = runtime().parent;
      return !IsIconic(window) && IsWindowVisible(window);
    };
  } else if (verb == "close") {
    log("closing");
    PostMessageW(rt.parent, WM_CLOSE, 0, 0);
  } else {
    log("bad_step " + verb);
  }
}

// A hung renderer is reported again and again while it stays hung.
void report_hang() {
  auto& rt = runtime();
  if (rt.hang_until == 0 || !rt.web_view) return;
  const DWORD now = GetTickCount();
  if (static_cast<LONG>(now - rt.hang_until) >= 0) {
    rt.hang_until = 0;
    log("hang_ended");
    return;
  }
  if (static_cast<LONG>(now - rt.next_unresponsive) < 0) return;
  rt.next_unresponsive = now + kUnresponsiveEveryMs;
  rt.web_view->process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
}

void run_delayed() {
  auto& rt = runtime();
  const DWORD now = GetTickCount();
  for (std::size_t i = 0; i < rt.delayed.size();) {
    if (static_cast<LONG>(now - rt.delayed[i].first) < 0) {
      ++i;
      continue;
    }
    auto task = std::move(rt.delayed[i].second);
    rt.delayed.erase(rt.delayed.begin() + static_cast<std::ptrdiff_t>(i));
    task();
  }
  if (rt.delayed.empty() && !rt.web_view) KillTimer(rt.queue, kDelayTimer);
}

void tick() {
  auto& rt = runtime();
  if (!rt.in_step) report_hang();
  if (rt.in_step || !rt.web_view) return;
  if (!rt.steps_running) {
    // A host that never finishes a first navigation still gets its events, later.
    if (GetTickCount() - rt.started < 5000) return;
    log("no_first_navigation");
    rt.steps_running = true;
  }
  const DWORD now = GetTickCount();
  if (rt.waiting_until != 0) {
    const bool met = rt.waiting_for && rt.waiting_for();
    const bool late = !rt.waiting_unbounded && static_cast<LONG>(now - rt.waiting_until) >= 0;
    if (!met && !late) return;
    if (rt.waiting_for) log(met ? "waited" : "wait_timeout");
    rt.waiting_until = 0;
    rt.waiting_unbounded = false;
    rt.waiting_for = nullptr;
  }
  if (rt.next_step >= rt.steps.size()) return;
  rt.in_step = true;
  run_step(rt.steps[rt.next_step++], rt.pending);
  // Before the host's thread has had its messages in between.
  while (rt.next_step < rt.steps.size() && rt.steps[rt.next_step].verb == "at_once") {
    const auto parts = split(rt.steps[rt.next_step++].rest, 2);
    run_step(Step{parts.at(0), parts.size() > 1 ? parts[1] : ""}, rt.pending);
  }
  rt.in_step = false;
}

LRESULT CALLBACK queue_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto& rt = runtime();
  if (message == kRunTasks) {
    while (!rt.tasks.empty()) {
      auto task = std::move(rt.tasks.front());
      rt.tasks.pop_front();
      task();
    }
    return 0;
  }
  if (message == WM_TIMER && wparam == kStepTimer) {
    tick();
    return 0;
  }
  if (message == WM_TIMER && wparam == kDelayTimer) {
    run_delayed();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// The version in the runtime's folder name: <version>\EBWebView\x64\EmbeddedBrowserWebView.dll.
std::wstring folder_version() {
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&folder_version), &self);
  wchar_t path[MAX_PATH] = L"";
  GetModuleFileNameW(self, path, MAX_PATH);
  std::wstring text = path;
  for (int i = 0; i < 3; ++i) text = text.substr(0, text.find_last_of(L'\\'));
  return text.substr(text.find_last_of(L'\\') + 1);
}

void log_options(IUnknown* options) {
  if (!options) {
    log("environment_options none");
    return;
  }
  ICoreWebView2EnvironmentOptions* read = nullptr;
  if (FAILED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions,
                                     reinterpret_cast<void**>(&read)))) {
    log("environment_options unreadable");
    return;
  }
  LPWSTR arguments = nullptr;
  LPWSTR language = nullptr;
  read->get_AdditionalBrowserArguments(&arguments);
  read->get_Language(&language);
  log("environment_options arguments=" + narrow_or_null(arguments) +
      " language=" + narrow_or_null(language));
  CoTaskMemFree(arguments);
  CoTaskMemFree(language);
  read->Release();
}

}  // namespace

void standin_unimplemented(const char* method) { log(std::string("unimplemented ") + method); }

long long standin_event_added(const char* method) {
  log(std::string("subscribed_unraised ") + method);
  return runtime().next_token++;
}

bool standin_hidden(const char* interface_name) {
  return runtime().hidden.contains(interface_name);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool /*check_running_instance*/, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  auto& rt = runtime();
  if (rt.thread == 0) {
    rt.thread = GetCurrentThreadId();
    rt.log_path = environment(L"TAMSEL_STAND_IN_LOG");
    rt.browser_version = folder_version();
    load_case_file();
    WNDCLASSW queue_class{};
    queue_class.lpfnWndProc = queue_procedure;
    queue_class.hInstance = GetModuleHandleW(nullptr);
    queue_class.lpszClassName = L"TamselStandInRuntimeQueue";
    RegisterClassW(&queue_class);
    rt.queue = CreateWindowExW(0, queue_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                               nullptr, queue_class.hInstance, nullptr);
  }
  log("environment_requested runtime_type=" + std::to_string(runtime_type));
  log("user_data_folder " + narrow_or_null(user_data_folder));
  log_options(options);
  const HRESULT result =
      rt.environments_requested++ == 0 ? rt.environment_result : rt.recreate_result;
  if (FAILED(result)) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(result));
    log(std::string("environment_failed ") + text);
    return result;
  }
  if (!handler) return E_POINTER;
  if (rt.never_answer.contains("environment")) {
    log("environment_unanswered");
    return S_OK;
  }
  auto kept = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
  auto answer = [kept] {
    auto& state = runtime();
    auto environment = make<Environment>(++state.environments_created);
    state.live_environment = state.environments_created;
    log("environment_created " + narrow(state.browser_version));
    kept->Invoke(S_OK, environment.get());
  };
  if (rt.environment_delay_ms == 0) {
    post(answer);
    return S_OK;
  }
  log("environment_delayed " + std::to_string(rt.environment_delay_ms));
  rt.delayed.emplace_back(GetTickCount() + rt.environment_delay_ms, answer);
  SetTimer(rt.queue, kDelayTimer, 50, nullptr);
  return S_OK;
}
