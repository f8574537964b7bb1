// The support log: one line per event that a pharmacy's IT or support can read afterwards (what
// started, what printed, what failed). Writing it never fails the caller: a log that cannot be
// written is skipped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/token_bucket.hpp"

namespace tamsel::log {

enum class Level { kInfo, kWarning, kError };

// Whom a line is about: the program and its own pages (local pages, the server's), or a page
// of another origin, which the program does not trust to be sparing and names by its origin.
class Source {
 public:
  static constexpr Source own() { return Source({}); }
  // `origin` as the URL standard writes it ("https://widget.example"); "null" when unknown.
  static constexpr Source foreign(std::string_view origin) {
    return Source(origin.empty() ? std::string_view("null") : origin);
  }
  constexpr bool is_own() const { return foreign_origin_.empty(); }
  constexpr std::string_view foreign_origin() const { return foreign_origin_; }

 private:
  constexpr explicit Source(std::string_view foreign_origin) : foreign_origin_(foreign_origin) {}
  std::string_view foreign_origin_;  // empty: the program's own
};

// Where events go. Callers pass a short `kind` ("start", "print", "call", "navigation", ...):
// each kind has its own allowance of lines per source, and each origin of another its own, so
// neither one noisy kind nor a page of another origin can push the others out. Never put a call
// key, a cookie, page content, a bill's bytes or an address's path or query in `text` (see
// address_for_log).
class SupportLog {
 public:
  SupportLog() = default;
  SupportLog(const SupportLog&) = delete;
  SupportLog& operator=(const SupportLog&) = delete;
  virtual ~SupportLog() = default;

  // Safe from any thread.
  virtual void write(Level level, Source source, std::string_view kind, std::string_view text) = 0;
  void write(Level level, std::string_view kind, std::string_view text) {
    write(level, Source::own(), kind, text);
  }

  void info(std::string_view kind, std::string_view text) { write(Level::kInfo, kind, text); }
  void warning(std::string_view kind, std::string_view text) { write(Level::kWarning, kind, text); }
  void error(std::string_view kind, std::string_view text) { write(Level::kError, kind, text); }
};

// A log that keeps nothing, for parts built without one.
class NoLog final : public SupportLog {
 public:
  using SupportLog::write;
  void write(Level, Source, std::string_view, std::string_view) override {}
};

class LockedLogFolder;  // log_folder.hpp

struct FileLogLimits {
  std::uintmax_t max_file_bytes = std::uintmax_t{1024} * 1024;
  // tamsel.log and tamsel.log.1 ... .(files - 1); the oldest goes.
  int files = 5;
  // Per kind and source: a burst of this many lines, then one more per refill period.
  double burst_lines = 60;
  std::chrono::steady_clock::duration refill_period = std::chrono::seconds(1);
  // Origins of others past this many (per kind) share one allowance, so that a page framing
  // many origins gets no more room than that.
  std::size_t max_foreign_origins = 8;
  std::size_t max_line_bytes = 1000;
  // Lines waiting for the writer thread; past this many, lines are left out (and counted).
  std::size_t max_waiting_lines = 4096;
};

struct LogClocks {
  std::function<std::chrono::system_clock::time_point()> wall;    // the line's time stamp
  std::function<std::chrono::steady_clock::time_point()> steady;  // the allowance
};

// Appends to `file`, creating its folder; rotates once the file would pass the size bound, so
// the log never holds more than `files` × `max_file_bytes`. Each line is
// "2026-05-04T09:12:03.042Z INFO  kind: text". A thread of the log's own writes the lines, so a
// slow or stuck folder never holds up the caller. The file is opened for each line, under a
// lock that every copy of the program writing the same log takes (lines stay whole, and a
// rotation happens once), so a folder made writable later is taken as it comes. A folder or
// file that is a symbolic link is not followed: nothing is written. Should the live file not be
// renamed for rotation (held open elsewhere, a read-only folder), the files are kept as they
// are and lines are left out, and counted, until it can. The first failure to write is told
// once to `complaints` (may be null), from the writer thread.
class FileLog final : public SupportLog {
 public:
  explicit FileLog(std::filesystem::path file, std::ostream* complaints = nullptr,
                   FileLogLimits limits = {}, LogClocks clocks = {});
  FileLog(const FileLog&) = delete;
  FileLog& operator=(const FileLog&) = delete;
  FileLog(FileLog&&) = delete;
  FileLog& operator=(FileLog&&) = delete;
  // Writes how many lines of each kind were left out since its last line, and every line
  // still waiting.
  ~FileLog() override;

  using SupportLog::write;
  void write(Level level, Source source, std::string_view kind, std::string_view text) override;

  // Waits until every line given so far is written (or left out).
  void flush();
  // The same, until `deadline` at most (a stuck folder holds the writer); true when written.
  bool flush_until(std::chrono::steady_clock::time_point deadline);

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Allowance {
    TokenBucket lines;
    std::size_t dropped = 0;
  };

  // Whose allowance a line uses (with mutex_ held).
  std::pair<std::string, std::string> allowance_key(std::string_view kind, Source source);
  void enqueue(std::string line);  // with mutex_ held
  void write_lines();
  void append_line(const std::string& line);  // on the writer thread
  bool rotate(LockedLogFolder& folder);       // on the writer thread, with the folder locked
  void complain(std::string_view what, const std::string& reason);

  std::filesystem::path file_;
  std::ostream* complaints_;
  FileLogLimits limits_;
  LogClocks clocks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // By kind and whose: "" for the program's own lines, else the origin of another.
  std::map<std::pair<std::string, std::string>, Allowance> allowances_;
  std::map<std::string, std::size_t, std::less<>> foreign_origins_;  // allowances per kind
  std::deque<std::string> waiting_;
  std::size_t writing_ = 0;           // lines taken off `waiting_`, not yet written
  std::size_t left_out_waiting_ = 0;  // lines left out while `waiting_` was full
  bool stopping_ = false;             // the writer ends once `waiting_` is empty
  // Writer thread only:
  bool complained_ = false;
  std::size_t left_out_unrotated_ = 0;  // lines left out while the log could not rotate
  // A flag under the mutex rather than std::jthread's stop token: on mingw-w64's libstdc++ 12,
  // removing a stop callback while another thread runs it can wait for good (a lost wake-up in
  // its atomic wait), which hung the program at exit.
  std::thread writer_;  // last: started once the rest is in place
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
  // Writes out the lines given so far, until `deadline` at most.
  void flush_until(std::chrono::steady_clock::time_point deadline) {
    if (file_) file_->flush_until(deadline);
  }

 private:
  std::optional<FileLog> file_;
  NoLog none_;
};

// The operating system as the start line names it ("Linux 6.1.0-28-amd64 x86_64",
// "Windows 10.0.19045").
std::string system_description();

}  // namespace tamsel::log
