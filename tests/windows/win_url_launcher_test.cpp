// Hands each argument to WinUrlLauncher::open. The driver script puts fake xdg-open and
// xdg-email first on PATH and checks that each address reached the desktop's handler.
#include <cstdio>

#include "platform/windows/wide_text.hpp"
#include "platform/windows/win_url_launcher.hpp"

int wmain(int argc, wchar_t** argv) {
  tamsel::windows::WinUrlLauncher launcher;
  for (int i = 1; i < argc; ++i) {
    const std::string address = tamsel::windows::from_wide(argv[i]);
    launcher.open(address);
    std::printf("handed off: %s\n", address.c_str());
  }
  return 0;
}
