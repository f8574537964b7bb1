#include "core/log/support_log.hpp"

#include <algorithm>
#include <utility>

#include "core/log/log_folder.hpp"

#include "core/text/concat.hpp"
#include "core/text/utf8.hpp"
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

std::string numbered(const std::string& name, int number) {
  return text::concat(name, ".", number);
}

// Characters that a reader could take for a line break or another control: C0 and C1
// controls (NEL among them), DEL, and the line and paragraph separators.
bool breaks_a_line(char32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7f && code_point <= 0x9f) || code_point == 0x2028 ||
         code_point == 0x2029;
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view kind, std::string_view text, std::size_t max_bytes) {
  std::string line = text::concat(time_stamp(when), " ", level_word(level), " ", kind, ": ");
  const std::size_t room = max_bytes > line.size() ? max_bytes - line.size() : 0;
  const std::size_t text_start = line.size();
  bool cut = false;
  // One event, one line: nothing a page sent can start a line of its own, whatever reads it.
  // Each character is judged once the bytes are valid UTF-8 (a stray byte before a separator
  // cannot hide it), and the text is cut on a character, never inside one.
  for (std::size_t offset = 0; offset < text.size();) {
    const text::Utf8Step step = text::decode_utf8_step(text, offset);
    const char32_t code_point = step.valid ? step.code_point : text::kReplacementCharacter;
    const std::size_t length = breaks_a_line(code_point) ? 1 : step.valid ? step.length : 3;
    if (line.size() - text_start + length > room) {
      cut = true;
      break;
    }
    if (breaks_a_line(code_point)) {
      line += '?';
    } else if (step.valid) {
      line.append(text.substr(offset, step.length));
    } else {
      text::append_utf8(line, text::kReplacementCharacter);
    }
    offset += step.length;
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
  if (limits_.max_waiting_lines < 1) limits_.max_waiting_lines = 1;
  writer_ = std::thread([this] { write_lines(); });
}

FileLog::~FileLog() {
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [key, allowance] : allowances_) {
      if (allowance.dropped == 0) continue;
      waiting_.push_back(
          format_line(clocks_.wall(), Level::kWarning, key.first,
                      text::concat(allowance.dropped, " more lines left out at the end"),
                      limits_.max_line_bytes));
    }
    // The writer writes every waiting line before it ends.
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void FileLog::write(Level level, Source source, std::string_view kind, std::string_view text) {
  const std::lock_guard lock(mutex_);
  const auto now = clocks_.steady();
  auto [found, added] = allowances_.try_emplace(
      allowance_key(kind, source),
      Allowance{TokenBucket(limits_.burst_lines, limits_.refill_period), 0});
  Allowance& allowance = found->second;
  if (!allowance.lines.take(now)) {
    ++allowance.dropped;
    return;
  }
  std::string line = format_line(clocks_.wall(), level, kind, text, limits_.max_line_bytes);
  if (allowance.dropped > 0) {
    line += text::concat(" (", allowance.dropped, " more lines of this kind left out before it)");
    allowance.dropped = 0;
  }
  enqueue(std::move(line));
}

std::pair<std::string, std::string> FileLog::allowance_key(std::string_view kind, Source source) {
  std::pair key(std::string(kind), std::string(source.foreign_origin()));
  if (source.is_own() || allowances_.contains(key)) return key;
  auto [count, added] = foreign_origins_.try_emplace(key.first, 0);
  if (count->second < limits_.max_foreign_origins) {
    ++count->second;
  } else {
    key.second = "(other origins)";  // not an origin: "(" never starts one
  }
  return key;
}

void FileLog::enqueue(std::string line) {
  if (waiting_.size() >= limits_.max_waiting_lines) {
    ++left_out_waiting_;
    return;
  }
  if (left_out_waiting_ > 0) {
    line += text::concat(" (", left_out_waiting_,
                         " more lines left out before it: the log was writing too slowly)");
    left_out_waiting_ = 0;
  }
  waiting_.push_back(std::move(line));
  changed_.notify_all();
}

void FileLog::flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return waiting_.empty() && writing_ == 0; });
}

bool FileLog::flush_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [this] { return waiting_.empty() && writing_ == 0; });
}

void FileLog::write_lines() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopped, and nothing left
    std::string line = std::move(waiting_.front());
    waiting_.pop_front();
    ++writing_;
    lock.unlock();
    append_line(line);
    lock.lock();
    --writing_;
    changed_.notify_all();
  }
}

void FileLog::complain(std::string_view what, const std::string& reason) {
  if (complained_) return;
  complained_ = true;
  if (complaints_ == nullptr) return;
  const std::u8string where = file_.u8string();
  *complaints_ << "Tamsel: the support log " << what << " at "
               << std::string(where.begin(), where.end()) << ": " << reason << '\n'
               << std::flush;
}

void FileLog::append_line(const std::string& line) {
  const std::u8string name8 = file_.filename().u8string();
  const std::string name(name8.begin(), name8.end());
  auto folder = LockedLogFolder::open(file_.parent_path(), name);
  if (!folder) return complain("cannot be written", folder.error());
  // Another copy may have written or rotated since: the size is read under the lock.
  const auto size = folder->size_of(name);
  if (!size) return complain("cannot be written", size.error());
  std::string text = line;
  if (*size > 0 && *size + line.size() + 1 > limits_.max_file_bytes) {
    if (!rotate(*folder)) {
      ++left_out_unrotated_;
      return;
    }
  }
  if (left_out_unrotated_ > 0) {
    text += text::concat(" (", left_out_unrotated_,
                         " more lines left out before it: the log could not be rotated)");
    left_out_unrotated_ = 0;
  }
  text += '\n';
  if (auto written = folder->append(name, text); !written) {
    complain("cannot be written", written.error());
  }
}

// tamsel.log goes to tamsel.log.1, .1 to .2, and so on; the last one is replaced. The live
// file is moved aside first: should it not move, nothing else has, and no history is lost.
bool FileLog::rotate(LockedLogFolder& folder) {
  const std::u8string name8 = file_.filename().u8string();
  const std::string name(name8.begin(), name8.end());
  const std::string aside = name + ".rotating";
  const auto put_back = [&] { (void)folder.rename(aside, name); };
  const auto moved_aside = folder.rename(name, aside);
  if (!moved_aside) {
    complain("cannot be rotated, so lines are left out until it can,", moved_aside.error());
    return false;
  }
  if (!*moved_aside) return true;  // no live file: nothing to rotate
  // Only as far as the first free number (missing or empty): a rotation cut short before, or
  // a file taken away, leaves a gap that is filled rather than the oldest dropped.
  int shift_to = limits_.files - 1;
  for (int number = 1; number < limits_.files - 1; ++number) {
    if (const auto size = folder.size_of(numbered(name, number)); size && *size == 0) {
      shift_to = number;
      break;
    }
  }
  for (int number = shift_to; number >= 2; --number) {
    if (auto moved = folder.rename(numbered(name, number - 1), numbered(name, number)); !moved) {
      complain("cannot be rotated, so lines are left out until it can,", moved.error());
      put_back();
      return false;
    }
  }
  if (limits_.files == 1) return folder.remove(aside).has_value();
  if (auto moved = folder.rename(aside, numbered(name, 1)); !moved) {
    complain("cannot be rotated, so lines are left out until it can,", moved.error());
    put_back();
    return false;
  }
  return true;
}

}  // namespace tamsel::log
