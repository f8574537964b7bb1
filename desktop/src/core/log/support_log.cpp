#include "core/log/support_log.hpp"

#include <algorithm>
#include <utility>

#include "core/log/log_folder.hpp"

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

std::string numbered(const std::string& name, int number) {
  return text::concat(name, ".", number);
}

// The length of the UTF-8 sequence that `lead` starts; 1 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  if (lead >= 0xe0) return lead <= 0xef ? 3 : 1;
  if (lead >= 0xc2) return 2;
  return 1;
}

bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// Whether `text` starts with a character that a reader could take for a line break or another
// control: C0 and C1 controls, DEL, and the line and paragraph separators.
std::size_t control_at_start(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (byte(0) < 0x20 || byte(0) == 0x7f) return 1;
  if (text.size() >= 2 && byte(0) == 0xc2 && byte(1) >= 0x80 && byte(1) <= 0x9f) return 2;
  if (text.size() >= 3 && byte(0) == 0xe2 && byte(1) == 0x80 &&
      (byte(2) == 0xa8 || byte(2) == 0xa9))
    return 3;
  return 0;
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view kind, std::string_view text, std::size_t max_bytes) {
  std::string line = text::concat(time_stamp(when), " ", level_word(level), " ", kind, ": ");
  const std::size_t room = max_bytes > line.size() ? max_bytes - line.size() : 0;
  const bool cut = text.size() > room;
  if (cut) {
    // On a character's first byte: a character is kept whole or left out whole.
    std::size_t end = room;
    while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) --end;
    text = text.substr(0, end);
  }
  // One event, one line: nothing a page sent can start a line of its own, whatever reads it.
  while (!text.empty()) {
    if (const std::size_t control = control_at_start(text)) {
      line += '?';
      text.remove_prefix(control);
      continue;
    }
    const std::size_t length =
        std::min(sequence_length(static_cast<unsigned char>(text[0])), text.size());
    line.append(text.substr(0, length));
    text.remove_prefix(length);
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
      std::pair(std::string(kind), source),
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
