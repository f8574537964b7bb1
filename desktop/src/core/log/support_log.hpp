// The support log: one line per event that a pharmacy's IT or support can read afterwards (what
// started, what printed, what failed). Writing it never fails the caller: a log that cannot be
// written is skipped.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tamsel::log {

enum class Level { kInfo, kWarning, kError };

// Where events go. Callers pass a short `kind` ("start", "print", "call", "navigation", ...):
// each kind has its own allowance of lines, so one noisy kind cannot push the others out.
// Never put a call key, a cookie, page content, a bill's bytes or an address's path or query in
// `text` (see address_for_log).
class SupportLog {
 public:
  SupportLog() = default;
  SupportLog(const SupportLog&) = delete;
  SupportLog& operator=(const SupportLog&) = delete;
  virtual ~SupportLog() = default;

  // Safe from any thread.
  virtual void write(Level level, std::string_view kind, std::string_view text) = 0;

  void info(std::string_view kind, std::string_view text) { write(Level::kInfo, kind, text); }
  void warning(std::string_view kind, std::string_view text) { write(Level::kWarning, kind, text); }
  void error(std::string_view kind, std::string_view text) { write(Level::kError, kind, text); }
};

// A log that keeps nothing, for parts built without one.
class NoLog final : public SupportLog {
 public:
  void write(Level, std::string_view, std::string_view) override {}
};

struct FileLogLimits {
  std::uintmax_t max_file_bytes = std::uintmax_t{1024} * 1024;
  // tamsel.log and tamsel.log.1 ... .(files - 1); the oldest goes.
  int files = 5;
  // Per kind: a burst of this many lines, then one more per refill period.
  double burst_lines = 60;
  std::chrono::steady_clock::duration refill_period = std::chrono::seconds(1);
  std::size_t max_line_bytes = 1000;
};

struct LogClocks {
  std::function<std::chrono::system_clock::time_point()> wall;    // the line's time stamp
  std::function<std::chrono::steady_clock::time_point()> steady;  // the allowance
};

// Appends to `file`, creating its folder; rotates once the file would pass the size bound.
// Each line is "2026-05-04T09:12:03.042Z INFO  kind: text". The file is opened for each line,
// so another copy of the program writing the same file, or a folder made writable later, is
// taken as it comes. The first failure to write is told once to `complaints` (may be null).
class FileLog final : public SupportLog {
 public:
  explicit FileLog(std::filesystem::path file, std::ostream* complaints = nullptr,
                   FileLogLimits limits = {}, LogClocks clocks = {});
  FileLog(const FileLog&) = delete;
  FileLog& operator=(const FileLog&) = delete;
  FileLog(FileLog&&) = delete;
  FileLog& operator=(FileLog&&) = delete;
  // Writes how many lines of each kind were left out since its last line.
  ~FileLog() override;

  void write(Level level, std::string_view kind, std::string_view text) override;

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Allowance {
    double tokens = 0;
    std::chrono::steady_clock::time_point last;
    std::size_t dropped = 0;
  };

  void append_line(const std::string& line);  // with mutex_ held
  void rotate();                              // with mutex_ held

  std::filesystem::path file_;
  std::ostream* complaints_;
  FileLogLimits limits_;
  LogClocks clocks_;
  std::mutex mutex_;
  std::map<std::string, Allowance, std::less<>> allowances_;
  bool complained_ = false;
};

// The line as written, without its line end: time stamp, level, kind and text; control
// characters in `text` become '?', and a text past `max_bytes` is cut with "...".
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view kind, std::string_view text, std::size_t max_bytes);

// An address as the log may show it: its scheme and host ("https://pharmacy.example:8443",
// "mailto:", "tamsel://localhost"), never its user, path, query or fragment, which may hold a
// patient's details. Text that is not an address becomes "(not an address)".
std::string address_for_log(std::string_view address);

// Where this user's log lives: $XDG_STATE_HOME/<identifier>/tamsel.log (default
// ~/.local/state) on Linux, %LOCALAPPDATA%\<identifier>\logs\tamsel.log on Windows; nullopt when
// the system names no such folder. One small file per platform (log_file_*.cpp).
std::optional<std::filesystem::path> default_log_file(std::string_view identifier);

// The program's own log, made first in main so that it outlives every part that writes to it:
// the file in this user's place for it, or no log when the system names no such place.
class ProgramLog {
 public:
  ProgramLog(std::string_view identifier, std::ostream* complaints) {
    if (auto file = default_log_file(identifier)) file_.emplace(std::move(*file), complaints);
  }
  SupportLog& events() { return file_ ? static_cast<SupportLog&>(*file_) : none_; }

 private:
  std::optional<FileLog> file_;
  NoLog none_;
};

// The operating system as the start line names it ("Linux 6.1.0-28-amd64 x86_64",
// "Windows 10.0.19045").
std::string system_description();

}  // namespace tamsel::log
