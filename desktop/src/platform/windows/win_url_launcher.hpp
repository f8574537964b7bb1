// Hands addresses to the Windows shell: directories to Explorer, everything else to the
// default handler of its scheme (browser, mail program, telephone application).
#pragma once

#include "core/main/url_launcher.hpp"

namespace tamsel::windows {

class WinUrlLauncher final : public shell::UrlLauncher {
 public:
  void open(std::string_view address) override;
};

}  // namespace tamsel::windows
