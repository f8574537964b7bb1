// The support log: rotation at the size bound, the per-kind allowance, a log that cannot be
// written, one event per line, and addresses cut to scheme and host.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log/support_log.hpp"
#include "core/text/concat.hpp"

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
