#include "core/log/support_log.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "core/text/concat.hpp"
#include "core/url/url.hpp"

namespace tamsel::log {
namespace {

std::string_view level_word(Level level) {
  switch (level) {
    case Level::kInfo:
      return "INFO ";
    case Level::kWarning:
      return "WARN ";
    case Level::kError:
      return "ERROR";
  }
  return "?    ";
}

std::string time_stamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ms = time_point_cast<milliseconds>(when);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss time{ms - day};
  // Zero-padded to `width` digits.
  const auto padded = [](long long number, std::size_t width) {
    std::string digits = std::to_string(number);
    return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
  };
  return text::concat(padded(int(date.year()), 4), "-", padded(unsigned(date.month()), 2), "-",
                      padded(unsigned(date.day()), 2), "T", padded(time.hours().count(), 2), ":",
                      padded(time.minutes().count(), 2), ":", padded(time.seconds().count(), 2),
                      ".", padded(time.subseconds().count(), 3), "Z");
}

std::filesystem::path numbered(const std::filesystem::path& file, int number) {
  auto name = file;
  name += text::concat(".", number);
  return name;
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view kind, std::string_view text, std::size_t max_bytes) {
  std::string line = text::concat(time_stamp(when), " ", level_word(level), " ", kind, ": ");
  const std::size_t room = max_bytes > line.size() ? max_bytes - line.size() : 0;
  const bool cut = text.size() > room;
  if (cut) text = text.substr(0, room);
  // One event, one line: nothing a page sent can start a line of its own.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    line += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  if (cut) line += "...";
  return line;
}

std::string address_for_log(std::string_view address) {
  const auto parsed = url::Url::parse(address);
  if (!parsed) return "(not an address)";
  if (!parsed->has_host()) return parsed->scheme() + ":";
  return text::concat(parsed->scheme(), "://", parsed->host());
}

FileLog::FileLog(std::filesystem::path file, std::ostream* complaints, FileLogLimits limits,
                 LogClocks clocks)
    : file_(std::move(file)), complaints_(complaints), limits_(limits), clocks_(std::move(clocks)) {
  if (!clocks_.wall) clocks_.wall = [] { return std::chrono::system_clock::now(); };
  if (!clocks_.steady) clocks_.steady = [] { return std::chrono::steady_clock::now(); };
  if (limits_.files < 1) limits_.files = 1;
}

FileLog::~FileLog() {
  const std::lock_guard lock(mutex_);
  for (const auto& [kind, allowance] : allowances_) {
    if (allowance.dropped == 0) continue;
    append_line(format_line(clocks_.wall(), Level::kWarning, kind,
                            text::concat(allowance.dropped, " more lines left out at the end"),
                            limits_.max_line_bytes));
  }
}

void FileLog::write(Level level, std::string_view kind, std::string_view text) {
  const std::lock_guard lock(mutex_);
  const auto now = clocks_.steady();
  auto found = allowances_.find(kind);
  if (found == allowances_.end()) {
    found = allowances_.emplace(std::string(kind), Allowance{limits_.burst_lines, now, 0}).first;
  }
  Allowance& allowance = found->second;
  const double earned = std::chrono::duration<double>(now - allowance.last) /
                        std::chrono::duration<double>(limits_.refill_period);
  allowance.tokens = std::min(limits_.burst_lines, allowance.tokens + std::max(0.0, earned));
  allowance.last = now;
  if (allowance.tokens < 1) {
    ++allowance.dropped;
    return;
  }
  allowance.tokens -= 1;
  std::string line = format_line(clocks_.wall(), level, kind, text, limits_.max_line_bytes);
  if (allowance.dropped > 0) {
    line += text::concat(" (", allowance.dropped, " more lines of this kind left out before it)");
    allowance.dropped = 0;
  }
  append_line(line);
}

void FileLog::append_line(const std::string& line) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file_, error);
  if (!error && size > 0 && size + line.size() + 1 > limits_.max_file_bytes) rotate();
  std::ofstream out(file_, std::ios::app | std::ios::binary);
  if (!out) {
    std::filesystem::create_directories(file_.parent_path(), error);
    out.open(file_, std::ios::app | std::ios::binary);
  }
  if (out) {
    out << line << '\n';
    out.flush();
  }
  if (out || complained_) return;
  complained_ = true;
  if (complaints_ != nullptr) {
    const int reason = errno;
    const std::u8string where = file_.u8string();
    *complaints_ << "Tamsel: the support log cannot be written at "
                 << std::string(where.begin(), where.end()) << ": "
                 << std::generic_category().message(reason) << '\n'
                 << std::flush;
  }
}

void FileLog::rotate() {
  std::error_code error;
  std::filesystem::remove(numbered(file_, limits_.files - 1), error);
  for (int number = limits_.files - 1; number > 1; --number) {
    std::filesystem::rename(numbered(file_, number - 1), numbered(file_, number), error);
  }
  if (limits_.files > 1) {
    std::filesystem::rename(file_, numbered(file_, 1), error);
  } else {
    std::filesystem::remove(file_, error);
  }
}

}  // namespace tamsel::log
