// The support log: rotation at the size bound, the per-kind allowance, a log that cannot be
// written, one event per line, and addresses cut to scheme and host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log/support_log.hpp"
#include "core/text/concat.hpp"
#include "core/text/utf8.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tamsel::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class SupportLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() / text::concat("tamsel-support-log-", info->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  LogClocks clocks() {
    return {[this] { return wall_; }, [this] { return steady_; }};
  }

  fs::path folder_;
  std::chrono::system_clock::time_point wall_ =
      std::chrono::sys_days{std::chrono::year{2026} / 5 / 4} + 9h + 12min + 3s + 42ms;
  std::chrono::steady_clock::time_point steady_{};
};

TEST_F(SupportLogTest, LinesCarryUtcTimeLevelAndKindAndStayOneLineEach) {
  const fs::path file = folder_ / "state" / "tamsel.log";  // the folder is made on the first line
  {
    FileLog log(file, nullptr, {}, clocks());
    log.info("start", "Tamsel 0.1.2 on linux");
    log.error("print", "refused:\nsecond line\r\x1b[2J");
    log.warning("call", std::string(5000, 'x'));
  }
  const auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "2026-05-04T09:12:03.042Z INFO  start: Tamsel 0.1.2 on linux");
  EXPECT_EQ(lines[1], "2026-05-04T09:12:03.042Z ERROR print: refused:?second line??[2J");
  EXPECT_EQ(lines[2].size(), FileLogLimits{}.max_line_bytes + 3);
  EXPECT_TRUE(lines[2].starts_with("2026-05-04T09:12:03.042Z WARN  call: xxx"));
  EXPECT_TRUE(lines[2].ends_with("x..."));
}

TEST_F(SupportLogTest, RotatesAtTheSizeBoundKeepingTheNewestLinesInOrder) {
  const fs::path file = folder_ / "tamsel.log";
  FileLogLimits limits;
  limits.max_file_bytes = 1000;
  limits.files = 3;
  limits.burst_lines = 1e9;
  FileLog log(file, nullptr, limits, clocks());
  constexpr int kLines = 200;  // 58 bytes each: 17 to a file
  for (int i = 0; i < kLines; ++i) log.info("print", text::concat("job ", 10000 + i, " printed"));
  log.flush();

  EXPECT_FALSE(fs::exists(folder_ / "tamsel.log.3"));
  std::vector<std::string> kept;
  for (const char* name : {"tamsel.log.2", "tamsel.log.1", "tamsel.log"}) {
    const fs::path part = folder_ / name;
    ASSERT_TRUE(fs::exists(part)) << name;
    EXPECT_LE(fs::file_size(part), limits.max_file_bytes) << name;
    for (auto& line : lines_of(part)) kept.push_back(std::move(line));
  }
  ASSERT_GE(kept.size(), 2u * 17);
  // What is kept is the newest lines, in order, none missing between them.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const int expected = 10000 + kLines - static_cast<int>(kept.size() - i);
    EXPECT_TRUE(kept[i].ends_with(text::concat("job ", expected, " printed"))) << kept[i];
  }
}

TEST_F(SupportLogTest, EachKindHasItsOwnAllowanceAndLeftOutLinesAreCounted) {
  const fs::path file = folder_ / "tamsel.log";
  FileLogLimits limits;
  limits.burst_lines = 5;
  limits.refill_period = 1s;
  {
    FileLog log(file, nullptr, limits, clocks());
    for (int i = 0; i < 10'000; ++i) log.warning("call", "refused");
    log.info("print", "printed");  // another kind is not held back
    steady_ += 2s;                 // two more lines of allowance
    log.warning("call", "refused");
    log.warning("call", "refused");
    log.warning("call", "refused");  // left out, told when the log closes
  }
  const auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), 9u);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(lines[i].ends_with("call: refused"));
  EXPECT_TRUE(lines[5].ends_with("print: printed"));
  EXPECT_TRUE(
      lines[6].ends_with("call: refused (9995 more lines of this kind left out before it)"));
  EXPECT_TRUE(lines[7].ends_with("call: refused"));
  EXPECT_TRUE(lines[8].ends_with("WARN  call: 1 more lines left out at the end"));
}

TEST_F(SupportLogTest, ALogThatCannotBeWrittenIsSkippedAndToldOnce) {
  // A file where the log's folder should be: no user, root included, can write below it.
  std::ofstream(folder_ / "state") << "not a folder";
  std::ostringstream complaints;
  {
    FileLog log(folder_ / "state" / "com.fennowick.tamsel" / "tamsel.log", &complaints);
    for (int i = 0; i < 3; ++i) log.error("print", "the printer did not accept the bill");
  }
  const std::string told = complaints.str();
  EXPECT_TRUE(told.starts_with("Tamsel: the support log cannot be written at ")) << told;
  EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
}

TEST_F(SupportLogTest, LinesFromManyThreadsStayWhole) {
  const fs::path file = folder_ / "tamsel.log";
  FileLogLimits limits;
  limits.burst_lines = 1e9;
  {
    FileLog log(file, nullptr, limits);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < 200; ++i) log.info("print", text::concat("worker ", t, " job ", i));
      });
    }
  }
  const auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines) EXPECT_NE(line.find(" INFO  print: worker "), std::string::npos);
}

// The program closes its log as it ends: whether the writer is waiting or writing, the log ends
// and keeps every line given to it.
TEST_F(SupportLogTest, EndsAtOnceAndKeepsItsLinesWhateverTheWriterIsDoing) {
  const fs::path file = folder_ / "tamsel.log";
  int given = 0;
  for (int round = 0; round < 200; ++round) {
    FileLog log(file, nullptr, {}, clocks());
    if (round % 2 == 1) log.info("start", text::concat("round ", round));
    given += round % 2;
  }
  const auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(given));
  EXPECT_TRUE(lines.back().ends_with("start: round 199"));
}

TEST(FormatLine, CutsOnACharacterAndReplacesWhatCouldBreakALine) {
  const auto when = std::chrono::sys_days{std::chrono::year{2026} / 5 / 4};
  const std::string head = "2026-05-04T00:00:00.000Z INFO  k: ";  // 35 bytes
  const std::string fffd = "\xEF\xBF\xBD";                        // U+FFFD
  struct Case {
    std::string text;
    std::size_t max_bytes;
    std::string shown;
  };
  const std::vector<Case> cases{
      // A cut inside "é" (C3 A9) or "€" (E2 82 AC) leaves the whole character out.
      {"ab\xC3\xA9", head.size() + 3, "ab..."},
      {"ab\xC3\xA9", head.size() + 4, "ab\xC3\xA9"},
      {"a\xE2\x82\xAC"
       "b",
       head.size() + 2, "a..."},
      {"a\xE2\x82\xAC"
       "b",
       head.size() + 3, "a..."},
      {"a\xE2\x82\xAC"
       "b",
       head.size() + 4, "a\xE2\x82\xAC..."},
      {"\xF0\x9F\x92\x8A pill", head.size() + 3, "..."},
      // Line and paragraph separators, NEL and the other C1 controls, as control characters.
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c\xC2\x85"
       "d\xC2\x9B"
       "e",
       1000, "a?b?c?d?e"},
      {"\xE2\x80\xA8print: print_page asked", 1000, "?print: print_page asked"},
      // Other characters of the same lead bytes stay.
      {"\xE2\x80\x94 \xC2\xA0 \xC2\xA9", 1000, "\xE2\x80\x94 \xC2\xA0 \xC2\xA9"},
      // Bytes that start no whole character become U+FFFD before anything else is judged:
      // whatever stray bytes precede a separator or a line end, it is still one.
      {"a\xC3\xE2\x80\xA8"
       "b",
       1000, "a" + fffd + "?b"},
      {"a\xE2\x80\xE2\x80\xA9"
       "b",
       1000, "a" + fffd + "?b"},
      {"a\xF0\x9F\x92\xC2\x85"
       "b",
       1000, "a" + fffd + "?b"},
      {"a\xC3\n"
       "b\xE2\r"
       "c",
       1000, "a" + fffd + "?b" + fffd + "?c"},
      {"\xFF\xC0\x80\xED\xA0\x80", 1000, fffd + fffd + fffd + fffd + fffd + fffd},
      // A cut after such a replacement is on a character too.
      {"\xC3"
       "abc",
       head.size() + 4, fffd + "a..."},
      {"ab\xC3", head.size() + 3, "ab..."},
  };
  for (const auto& c : cases) {
    const std::string line = format_line(when, Level::kInfo, "k", c.text, c.max_bytes);
    EXPECT_EQ(line, head + c.shown) << c.text << " in " << c.max_bytes;
    EXPECT_TRUE(text::is_valid_utf8(line)) << c.text;
  }
}

TEST_F(SupportLogTest, EachOtherOriginUsesAnAllowanceOfItsOwn) {
  const fs::path file = folder_ / "tamsel.log";
  FileLogLimits limits;
  limits.burst_lines = 5;
  limits.max_foreign_origins = 2;
  {
    FileLog log(file, nullptr, limits, clocks());
    const auto flood = [&log](Source source, std::string_view text) {
      for (int i = 0; i < 1000; ++i) log.write(Level::kWarning, source, "refused", text);
    };
    flood(Source::foreign("https://widget.example"), "widget");
    flood(Source::foreign("https://ads.example"), "ads");
    // Past the bound, further origins share one allowance, however many a page frames.
    for (const auto* origin : {"https://a.example", "https://b.example", "https://c.example"}) {
      flood(Source::foreign(origin), "many");
    }
    flood(Source::foreign("https://widget.example"), "widget again");
    for (int i = 0; i < 3; ++i) log.write(Level::kWarning, "refused", "server page");
  }
  const auto lines = lines_of(file);
  const auto count = [&lines](std::string_view end) {
    return std::ranges::count_if(lines, [end](const std::string& line) {
      return line.ends_with(text::concat("refused: ", end));
    });
  };
  EXPECT_EQ(count("widget"), 5);
  EXPECT_EQ(count("ads"), 5);
  EXPECT_EQ(count("many"), 5);
  EXPECT_EQ(count("widget again"), 0);
  EXPECT_EQ(count("server page"), 3);
}

std::uintmax_t total_size(const fs::path& folder) {
  std::uintmax_t total = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

// A live file that cannot be moved aside (here: a folder holds the name it would move to;
// elsewhere a file held open or a read-only folder): the files stay as they are, nothing passes
// the bound, lines are left out, and once rotation works again a line says how many.
TEST_F(SupportLogTest, ALiveFileThatCannotBeRenamedKeepsTheHistoryAndTheBound) {
  const fs::path file = folder_ / "tamsel.log";
  FileLogLimits limits;
  limits.max_file_bytes = 1000;
  limits.files = 3;
  limits.burst_lines = 1e9;
  for (const char* blocked : {"tamsel.log.rotating", "tamsel.log.2"}) {
    SCOPED_TRACE(blocked);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    std::ostringstream complaints;
    FileLog log(file, &complaints, limits, clocks());
    for (int i = 0; i < 40; ++i) log.info("print", text::concat("job ", 10000 + i, " printed"));
    log.flush();
    ASSERT_TRUE(fs::exists(folder_ / "tamsel.log.1"));
    if (fs::exists(folder_ / blocked)) fs::remove(folder_ / blocked);
    fs::create_directories(folder_ / blocked / "in the way");
    std::map<std::string, std::string> before;
    for (const char* name : {"tamsel.log", "tamsel.log.1", "tamsel.log.2"}) {
      if (fs::is_regular_file(folder_ / name)) {
        std::ifstream in(folder_ / name, std::ios::binary);
        before[name] = std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
    for (int i = 40; i < 400; ++i) log.info("print", text::concat("job ", 10000 + i, " printed"));
    log.flush();
    EXPECT_LE(fs::file_size(file), limits.max_file_bytes);
    for (const auto& [name, content] : before) {
      std::ifstream in(folder_ / name, std::ios::binary);
      const std::string now(std::istreambuf_iterator<char>(in), {});
      // The live file may have taken lines up to the bound; the others are untouched.
      if (name == "tamsel.log") {
        EXPECT_TRUE(now.starts_with(content)) << name;
      } else {
        EXPECT_EQ(now, content) << name;
      }
    }
    EXPECT_TRUE(complaints.str().starts_with("Tamsel: the support log cannot be rotated"))
        << complaints.str();

    fs::remove_all(folder_ / blocked);
    log.info("print", "job 10400 printed");
    log.flush();
    const auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_TRUE(lines[0].find("job 10400 printed (") != std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" more lines left out before it: the log could not be rotated)"))
        << lines[0];
    EXPECT_LE(total_size(folder_), limits.max_file_bytes * 3);
  }
}

// A gap among the numbered files (a rotation cut short, a file taken away) is filled: the older
// files keep their place rather than the oldest going.
TEST_F(SupportLogTest, RotationFillsAGapRatherThanDroppingTheOldest) {
  const fs::path file = folder_ / "tamsel.log";
  FileLogLimits limits;
  limits.max_file_bytes = 100;
  limits.files = 4;
  std::ofstream(file, std::ios::binary) << std::string(99, 'l') << '\n';
  std::ofstream(folder_ / "tamsel.log.2", std::ios::binary) << "two\n";
  std::ofstream(folder_ / "tamsel.log.3", std::ios::binary) << "three\n";
  {
    FileLog log(file, nullptr, limits, clocks());
    log.info("print", "printed");
  }
  EXPECT_EQ(lines_of(folder_ / "tamsel.log.1"), std::vector<std::string>{std::string(99, 'l')});
  EXPECT_EQ(lines_of(folder_ / "tamsel.log.2"), std::vector<std::string>{"two"});
  EXPECT_EQ(lines_of(folder_ / "tamsel.log.3"), std::vector<std::string>{"three"});
  EXPECT_EQ(lines_of(file).size(), 1U);
}

#if !defined(_WIN32)
// Two copies of the program writing the same log, rotating all the while: every line whole,
// every file and the whole within the bound, each rotated file full when it was rotated (a
// second shift of the same rotation would move a nearly empty file), and each copy's newest
// lines kept without a gap. Small files, so that the copies rotate often.
TEST_F(SupportLogTest, TwoProcessesWritingTheSameLogKeepItWhole) {
  const fs::path file = folder_ / "tamsel.log";
  FileLogLimits limits;
  constexpr int kLines = 10'000;
  limits.max_file_bytes = 4 * 1024;  // a rotation every 40 lines or so
  limits.files = 5;
  limits.burst_lines = 1e9;
  limits.max_waiting_lines = kLines;  // none left out for a writer faster than the disk
  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      {
        FileLog log(file, nullptr, limits);
        for (int i = 0; i < kLines; ++i) {
          // Lines of different lengths, so that the two copies' rotations interleave.
          log.info("print", text::concat("writer ", writer, " line ", 100000 + i, " ",
                                         std::string(static_cast<std::size_t>(i % 50), 'x')));
        }
      }
      std::_Exit(0);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_LE(total_size(folder_), limits.max_file_bytes * 5);
  EXPECT_FALSE(fs::exists(folder_ / "tamsel.log.5"));
  EXPECT_FALSE(fs::exists(folder_ / "tamsel.log.rotating"));
  constexpr std::size_t kLongestLine = 140;
  std::vector<int> last_seen(2, -1);
  for (const char* name :
       {"tamsel.log.4", "tamsel.log.3", "tamsel.log.2", "tamsel.log.1", "tamsel.log"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(folder_ / name));
    const auto size = fs::file_size(folder_ / name);
    EXPECT_LE(size, limits.max_file_bytes);
    if (std::string_view(name) != "tamsel.log") {
      EXPECT_GT(size + kLongestLine, limits.max_file_bytes);
    }
    for (const auto& line : lines_of(folder_ / name)) {
      const auto at = line.find(" INFO  print: writer ");
      ASSERT_NE(at, std::string::npos) << line;
      const int writer = line[at + 21] - '0';
      ASSERT_TRUE(writer == 0 || writer == 1) << line;
      const int number = std::atoi(line.c_str() + at + 28) - 100000;
      const auto x_count = line.size() - line.find_last_of(' ') - 1;
      ASSERT_EQ(static_cast<int>(x_count), number % 50) << line;  // the line is whole
      if (last_seen[writer] >= 0) {
        ASSERT_EQ(number, last_seen[writer] + 1) << line;  // no gap, no repeat
      }
      last_seen[writer] = number;
    }
  }
  // Lines go from the oldest end only: what a copy has left is its newest lines.
  for (const int last : last_seen) EXPECT_TRUE(last == -1 || last == kLines - 1) << last;
  EXPECT_TRUE(last_seen[0] == kLines - 1 || last_seen[1] == kLines - 1);
}

TEST_F(SupportLogTest, SymbolicLinksAreNotFollowed) {
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "precious") << "kept\n";
  // A link in place of the log's folder, and one in place of the file.
  fs::create_directory_symlink(elsewhere, folder_ / "linked-folder");
  fs::create_directories(folder_ / "real");
  fs::create_symlink(elsewhere / "precious", folder_ / "real" / "tamsel.log");
  for (const fs::path& file :
       {folder_ / "linked-folder" / "tamsel.log", folder_ / "real" / "tamsel.log"}) {
    SCOPED_TRACE(file.string());
    std::ostringstream complaints;
    {
      FileLog log(file, &complaints);
      log.error("print", "the printer did not accept the bill");
    }
    EXPECT_NE(complaints.str().find("symbolic link"), std::string::npos) << complaints.str();
  }
  EXPECT_FALSE(fs::exists(elsewhere / "tamsel.log"));
  std::ifstream in(elsewhere / "precious");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept\n");
}

// The writer is a thread of the log's own: while another copy holds the folder's lock (as a
// slow or stuck folder would hold a write), writing returns and the lines follow later.
TEST_F(SupportLogTest, AHeldFolderDoesNotHoldUpTheCaller) {
  const fs::path file = folder_ / "tamsel.log";
  FileLogLimits limits;
  limits.burst_lines = 1e9;
  const int held = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  FileLog log(file, nullptr, limits);
  for (int i = 0; i < 100; ++i) log.info("print", text::concat("job ", i, " printed"));
  EXPECT_FALSE(fs::exists(file));  // nothing could be written yet, and the caller went on
  ::close(held);
  log.flush();
  EXPECT_EQ(lines_of(file).size(), 100U);
}
#endif

TEST(AddressForLog, KeepsSchemeAndHostOnly) {
  const struct {
    const char* address;
    const char* logged;
  } cases[] = {
      {"https://localhost:28621/till/sale?patient=Jane%20Doe#total", "https://localhost:28621"},
      {"https://user:secret@pharmacy.example/rx/1234", "https://pharmacy.example"},
      {"HTTPS://Pharmacy.EXAMPLE:443/", "https://pharmacy.example"},
      {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"mailto:jane@example.org?subject=Prescription", "mailto:"},
      {"tel:+441234567890", "tel:"},
      {"javascript:alert(document.cookie)", "javascript:"},
      {"file:///home/till/Downloads/bill.pdf", "file://"},
      {"tamsel://localhost/recovery.html?reason=network&from=https%3A%2F%2Fx",
       "tamsel://localhost"},
      {"data:text/html,<b>hi</b>", "data:"},
      {"not an address", "(not an address)"},
      {"", "(not an address)"},
  };
  for (const auto& c : cases) EXPECT_EQ(address_for_log(c.address), c.logged) << c.address;
}

}  // namespace
}  // namespace tamsel::log
