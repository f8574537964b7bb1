// The instance guard seam: one running copy per user session; a later start hands over.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tamsel::shell {

// What a later start hands to the running copy. The program does not use it.
struct HandOver {
  std::vector<std::string> arguments;
  std::string working_directory;
};

using HandOverCallback = std::function<void(const HandOver&)>;

class InstanceGuard {
 public:
  enum class Role {
    kPrimary,     // this copy holds the lock; hand-overs will reach the callback
    kHandedOver,  // another copy runs and has been handed this start: exit with status 0
  };

  InstanceGuard() = default;
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  virtual ~InstanceGuard() = default;

  // Takes the lock or hands this start over. The callback runs on the window's thread.
  // An error means the guard could not be set up (the shell cannot be built).
  virtual Result<Role> acquire(const HandOver& this_start, HandOverCallback on_hand_over) = 0;
};

}  // namespace tamsel::shell
