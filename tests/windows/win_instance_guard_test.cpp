// The instance guard between real processes under wine. Modes:
//   records                       the hand-over record: round trips and malformed bytes
//                                 (also checks a lock whose holder has no window yet)
//   primary <ready file> <cwd> <argument>...
//                                 takes the lock with a minimised test window, announces itself
//                                 in <ready file>, waits for one hand-over and checks that it
//                                 carries <cwd> and the <argument>s and that the callback
//                                 brought the window back to the front
//   malformed                     sends the primary's window ill-formed WM_COPYDATA messages
//   secondary <argument>...       a later start: must hand over and exit 0
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "check.hpp"
#include "platform/windows/hand_over_record.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win_instance_guard.hpp"

namespace {

using tamsel::shell::HandOver;
using tamsel::shell::InstanceGuard;
using tamsel::windows::WinInstanceGuard;
using tamsel::wintest::Checks;
using tamsel::wintest::visible;

// Not the product's identifier: a test must not meet a running copy of the program.
constexpr std::string_view kTestIdentifier = "com.fennowick.tamsel.guard-test";
constexpr UINT kTimerQuit = 1;

std::vector<std::uint8_t> bytes_of(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (const int value : values) out.push_back(static_cast<std::uint8_t>(value));
  return out;
}

void check_records(Checks& checks) {
  using tamsel::windows::decode_hand_over;
  using tamsel::windows::encode_hand_over;
  const HandOver samples[] = {
      {{}, ""},
      {{"C:\\Program Files\\Tamsel\\tamsel.exe"}, "C:\\Users\\till"},
      {{"a", "",
        "Gr\xc3\xbc\xc3\x9f"
        "e",
        std::string("nul\0inside", 10)},
       "Z:\\\xe6\x94\xb6"},
  };
  for (const auto& sample : samples) {
    const auto decoded = decode_hand_over(encode_hand_over(sample));
    checks.expect(decoded && decoded->arguments == sample.arguments &&
                      decoded->working_directory == sample.working_directory,
                  "round trip of " + std::to_string(sample.arguments.size()) + " arguments");
  }

  const auto good = encode_hand_over({{"ab"}, "cd"});
  auto trailing = good;
  trailing.push_back(0);
  auto wrong_version = good;
  wrong_version[4] = 2;
  auto long_argument = good;
  long_argument[12] = 0xff;  // the first argument's length runs past the end
  const std::vector<std::uint8_t> malformed[] = {
      {},
      bytes_of({'T', 'M', 'H'}),
      std::vector<std::uint8_t>(good.begin(), good.end() - 1),  // truncated
      trailing,
      wrong_version,
      long_argument,
      // a count of 2^32-1 arguments in a 16-byte record
      bytes_of({'T', 'M', 'H', 'O', 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}),
      // one argument of length 2^32-1
      bytes_of({'T', 'M', 'H', 'O', 1, 0, 0, 0, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}),
      // no working directory
      bytes_of({'T', 'M', 'H', 'O', 1, 0, 0, 0, 0, 0, 0, 0}),
      bytes_of({'X', 'M', 'H', 'O', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
  };
  int index = 0;
  for (const auto& bytes : malformed) {
    checks.expect(!decode_hand_over(bytes), "malformed record " + std::to_string(index++));
  }
}

void check_lock_without_window(Checks& checks) {
  // Another holder of the lock that never shows its window: the later start gives up looking
  // after its bounded wait and still ends as handed over.
  const WinInstanceGuard names(kTestIdentifier);
  HANDLE lock = CreateMutexW(nullptr, FALSE, names.mutex_name().c_str());
  checks.expect(lock != nullptr && GetLastError() != ERROR_ALREADY_EXISTS, "the lock is free");

  WinInstanceGuard later(kTestIdentifier, {}, std::chrono::milliseconds(300));
  bool called = false;
  const auto started = std::chrono::steady_clock::now();
  const auto role = later.acquire({{"x"}, "y"}, [&](const HandOver&) { called = true; });
  const auto waited = std::chrono::steady_clock::now() - started;
  checks.expect(role == InstanceGuard::Role::kHandedOver, "handed over without a window");
  checks.expect(waited >= std::chrono::milliseconds(300) && waited < std::chrono::seconds(5),
                "looked for the window for the bounded time");
  checks.expect(!called, "no callback in the later start");
  CloseHandle(lock);
}

LRESULT CALLBACK test_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TIMER && wparam == kTimerQuit) PostQuitMessage(0);
  return DefWindowProcW(window, message, wparam, lparam);
}

// Stands in for the main window: minimised and behind, until a hand-over brings it back.
HWND create_test_window() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &test_window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"TamselGuardTestMain";
  RegisterClassExW(&window_class);
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"Tamsel", WS_OVERLAPPEDWINDOW, 10,
                                10, 400, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ShowWindow(window, SW_SHOWMINIMIZED);
  return window;
}

struct Observed {
  int hand_overs = 0;
  std::optional<HandOver> first;
  bool restored = false;
  bool visible = false;
  bool foreground = false;
};

int run_primary(Checks& checks, const std::wstring& ready_file, const std::string& expected_cwd,
                const std::vector<std::string>& expected_arguments) {
  HWND main_window = create_test_window();
  checks.expect(IsIconic(main_window) != FALSE, "the test window starts minimised");

  Observed observed;
  WinInstanceGuard guard(kTestIdentifier);
  const auto role = guard.acquire(tamsel::windows::current_start(), [&](const HandOver& handed) {
    // What the web view host's callback does with the main window; failures are dropped.
    ShowWindow(main_window, SW_RESTORE);
    ShowWindow(main_window, SW_SHOW);
    SetForegroundWindow(main_window);
    SetFocus(main_window);
    ++observed.hand_overs;
    if (!observed.first) observed.first = handed;
    observed.restored = IsIconic(main_window) == FALSE;
    observed.visible = IsWindowVisible(main_window) != FALSE;
    observed.foreground = GetForegroundWindow() == main_window;
    // Stay a little longer so that a second, unexpected hand-over would be counted.
    SetTimer(main_window, kTimerQuit, 500, nullptr);
  });
  if (!checks.expect(role && *role == InstanceGuard::Role::kPrimary, "the first copy is primary")) {
    return checks.finish("win_instance_guard_test primary");
  }
  std::ofstream(std::filesystem::path(ready_file)) << "ready\n";

  // Bounded: the driver's later start comes within seconds.
  SetTimer(main_window, kTimerQuit, 60'000, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  checks.equal(observed.hand_overs, 1, "hand-overs received (malformed ones ignored)");
  if (observed.first) {
    const auto& arguments = observed.first->arguments;
    checks.expect(!arguments.empty() && arguments[0].ends_with("win_instance_guard_test.exe"),
                  "the program path comes first");
    const std::vector<std::string> rest(arguments.empty() ? arguments.end() : arguments.begin() + 1,
                                        arguments.end());
    checks.expect(rest == expected_arguments, "the later start's arguments arrive intact");
    checks.equal(visible(observed.first->working_directory), visible(expected_cwd),
                 "the later start's working directory");
  }
  checks.expect(observed.restored, "the callback restored the window");
  checks.expect(observed.visible, "the callback showed the window");
  checks.expect(observed.foreground, "the callback brought the window to the front");
  DestroyWindow(main_window);
  return checks.finish("win_instance_guard_test primary");
}

int run_malformed(Checks& checks) {
  const WinInstanceGuard names(kTestIdentifier);
  HWND receiver = FindWindowW(names.window_class_name().c_str(), nullptr);
  if (!checks.expect(receiver != nullptr, "the primary's hand-over window exists")) {
    return checks.finish("win_instance_guard_test malformed");
  }
  const auto good = tamsel::windows::encode_hand_over({{"x"}, "y"});
  auto huge_count = good;
  huge_count[8] = huge_count[9] = huge_count[10] = huge_count[11] = 0xff;
  struct Message {
    std::uintptr_t tag;
    std::vector<std::uint8_t> bytes;
    bool null_data;
    const char* what;
  };
  const Message messages[] = {
      {tamsel::windows::kHandOverCopyDataTag, {}, true, "no data"},
      {tamsel::windows::kHandOverCopyDataTag, bytes_of({'T', 'M'}), false, "two bytes"},
      {tamsel::windows::kHandOverCopyDataTag, std::vector(good.begin(), good.end() - 1), false,
       "truncated record"},
      {tamsel::windows::kHandOverCopyDataTag, huge_count, false, "forged argument count"},
      {0x1234, good, false, "a well-formed record under a foreign tag"},
  };
  for (const auto& message : messages) {
    COPYDATASTRUCT data{};
    data.dwData = message.tag;
    data.cbData = static_cast<DWORD>(message.bytes.size());
    data.lpData = message.null_data ? nullptr : const_cast<std::uint8_t*>(message.bytes.data());
    DWORD_PTR answer = 1;
    const LRESULT sent = SendMessageTimeoutW(
        receiver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000, &answer);
    checks.expect(sent != 0, std::string(message.what) + ": the primary answers");
    checks.expect(answer == FALSE, std::string(message.what) + ": refused");
  }
  // Without any COPYDATASTRUCT the system may refuse to carry the message; if it does carry
  // it, the window must refuse it.
  DWORD_PTR answer = 1;
  const LRESULT sent =
      SendMessageTimeoutW(receiver, WM_COPYDATA, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer);
  checks.expect(sent == 0 || answer == FALSE, "no COPYDATASTRUCT: refused");
  std::printf("no COPYDATASTRUCT: %s\n", sent == 0 ? "not carried" : "carried and refused");
  return checks.finish("win_instance_guard_test malformed");
}

int run_secondary(Checks& checks) {
  WinInstanceGuard guard(kTestIdentifier);
  bool called = false;
  const auto role =
      guard.acquire(tamsel::windows::current_start(), [&](const HandOver&) { called = true; });
  checks.expect(role && *role == InstanceGuard::Role::kHandedOver, "a later start hands over");
  checks.expect(!called, "the later start runs no callback");
  return checks.finish("win_instance_guard_test secondary");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Checks checks;
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(tamsel::windows::from_wide(argv[i]));
  const std::string mode = arguments.empty() ? "" : arguments[0];

  if (mode == "records") {
    check_records(checks);
    check_lock_without_window(checks);
    return checks.finish("win_instance_guard_test records");
  }
  if (mode == "primary" && argc >= 4) {
    return run_primary(checks, argv[2], arguments[2],
                       std::vector<std::string>(arguments.begin() + 3, arguments.end()));
  }
  if (mode == "malformed") return run_malformed(checks);
  if (mode == "secondary") return run_secondary(checks);
  checks.expect(false, "usage: records | primary ... | malformed | secondary ...");
  return checks.finish("win_instance_guard_test");
}
