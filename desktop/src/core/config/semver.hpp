// Semantic versions (SemVer 2.0.0), strictly: no leading "v", no leading zeros in numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tamsel::config {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;     // dot-separated identifiers, empty when absent
  std::vector<std::string> build_metadata;  // dot-separated identifiers, empty when absent

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

Result<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace tamsel::config
