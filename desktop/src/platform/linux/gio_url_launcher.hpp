// Hands addresses to the desktop's default handlers through GIO.
#pragma once

#include "core/main/url_launcher.hpp"

namespace tamsel::linux_shell {

class GioUrlLauncher final : public shell::UrlLauncher {
 public:
  // An existing directory goes to the file manager (FileManager1.ShowItems, else the default
  // handler of its file: URI); anything else to the default handler of its scheme.
  void open(std::string_view address) override;
};

}  // namespace tamsel::linux_shell
