// The URL launcher seam: hands an address to the system's default handler.
#pragma once

#include <string_view>

namespace tamsel::shell {

class UrlLauncher {
 public:
  UrlLauncher() = default;
  UrlLauncher(const UrlLauncher&) = delete;
  UrlLauncher& operator=(const UrlLauncher&) = delete;
  virtual ~UrlLauncher() = default;

  // Opens `address` with the default handler; an existing directory path goes to the file
  // manager. Failures are dropped: the caller does not look at the outcome. Returns once the
  // request is handed to the system, without waiting for the handler.
  virtual void open(std::string_view address) = 0;
};

}  // namespace tamsel::shell
