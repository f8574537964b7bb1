// Hands addresses to the desktop's default handlers through GIO.
#pragma once

#include "core/main/url_launcher.hpp"
#include "platform/linux/desktop_application.hpp"

namespace tamsel::linux_shell {

class GioUrlLauncher final : public shell::UrlLauncher {
 public:
  // The programs started get `inherited` back in place of the values this process runs with.
  explicit GioUrlLauncher(InheritedEnvironment inherited) : inherited_(std::move(inherited)) {}

  // An existing directory goes to the file manager (FileManager1.ShowItems, else the default
  // handler of its file: URI); anything else to the default handler of its scheme.
  void open(std::string_view address) override;

 private:
  InheritedEnvironment inherited_;
};

}  // namespace tamsel::linux_shell
