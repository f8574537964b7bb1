// Drives tools/cups-sandbox from a test: a private scheduler with virtual receipt printers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace tamsel::print::testing {

struct CommandResult {
  int status = -1;
  std::string output;
};

inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

inline CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) {
    result.output.append(buffer, n);
  }
  result.status = pclose(pipe);
  return result;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Sandbox {
 public:
  explicit Sandbox(std::filesystem::path dir) : dir_(std::move(dir)) {
    // The tool keeps the socket out of `dir` (it may be too deep for a socket address) and
    // names the short path it uses.
    const CommandResult asked = sandbox("socket");
    EXPECT_EQ(asked.status, 0) << asked.output;
    socket_ = asked.output;
    while (!socket_.empty() && socket_.back() == '\n') socket_.pop_back();
  }

  const std::filesystem::path& dir() const { return dir_; }
  const std::string& socket() const { return socket_; }

  CommandResult run(const std::string& arguments) const {
    return run_command(std::string(TAMSEL_CUPS_SANDBOX) + " " + arguments);
  }
  CommandResult sandbox(const std::string& command, const std::string& rest = "") const {
    return run(command + " " + shell_quote(dir_.string()) + (rest.empty() ? "" : " " + rest));
  }
  // An lpstat of this scheduler, e.g. lpstat("-W all -o").
  std::string lpstat(const std::string& arguments) const {
    return run_command("CUPS_SERVER=" + shell_quote(socket()) + " lpstat " + arguments).output;
  }

  // Adds a raw queue with its own virtual printer; returns the folder its jobs arrive in.
  std::filesystem::path add_printer(const std::string& queue, bool is_default = false) const {
    const CommandResult added =
        sandbox("add-printer", shell_quote(queue) + (is_default ? " --default" : ""));
    EXPECT_EQ(added.status, 0) << added.output;
    std::string folder = added.output;
    while (!folder.empty() && folder.back() == '\n') folder.pop_back();
    return folder.substr(folder.rfind('\n') + 1);
  }

  // Waits until `folder` holds `count` complete jobs (job-1.bin ...) and returns them by number.
  static std::vector<std::vector<std::uint8_t>> wait_for_jobs(
      const std::filesystem::path& folder, std::size_t count,
      std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      bool all = true;
      for (std::size_t n = 1; n <= count && all; ++n) {
        all = std::filesystem::exists(folder / ("job-" + std::to_string(n) + ".bin"));
      }
      if (all) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::vector<std::uint8_t>> jobs;
    for (std::size_t n = 1; n <= count; ++n) {
      const auto path = folder / ("job-" + std::to_string(n) + ".bin");
      if (!std::filesystem::exists(path)) break;
      jobs.push_back(read_bytes(path));
    }
    return jobs;
  }

  static std::size_t file_count(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
  }

 private:
  std::filesystem::path dir_;
  std::string socket_;
};

}  // namespace tamsel::print::testing
