// Start-up with a host that injects the failures a real shell shows only on a broken system.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "core/ipc/call_pipeline.hpp"
#include "core/main/startup.hpp"
#include "core/main/work_bounds.hpp"
#include "core/text/concat.hpp"
#include "core/text/utf8.hpp"
#include "test_doubles.hpp"

namespace tamsel::app {
namespace {

class FakeGuard final : public shell::InstanceGuard {
 public:
  Result<Role> acquire(const shell::HandOver&, shell::HandOverCallback) override {
    return Role::kPrimary;
  }
};

class FakeLauncher final : public shell::UrlLauncher {
 public:
  void open(std::string_view) override {}
};

// Plays the shell: builds (or fails to), runs the setup step, makes one call, ends.
class FakeHost final : public shell::WebViewHost {
 public:
  std::optional<std::string> build_failure;
  std::optional<std::string> window_failure;
  int exit_status = 0;

  std::vector<shell::WindowSettings> windows;
  std::optional<ipc::Answer> call_answer;
  std::string invoke_key;
  // Made after the first call; an empty key becomes this run's.
  std::vector<ipc::CallRequest> later_calls;
  // Calls the page makes, in its own time, before the window closes.
  std::function<void(ipc::CallPipeline&, const std::string& key)> page_calls;

  std::expected<int, shell::HostFailure> run(const config::Context& context, shell::InstanceGuard&,
                                             shell::UrlLauncher&, ipc::CallPipeline& pipeline,
                                             shell::SetupStep setup) override {
    if (build_failure)
      return std::unexpected(shell::HostFailure{shell::HostFailure::Stage::kBuild, *build_failure});
    invoke_key = context.invoke_key;
    if (auto set_up = setup(*this); !set_up) {
      return std::unexpected(shell::HostFailure{shell::HostFailure::Stage::kSetup, set_up.error()});
    }
    testing::FakeWebView webview;
    // Member by member: GCC 12 warns falsely of an uninitialised string on the aggregate form.
    ipc::CallRequest call;
    call.command = "print_page";
    call.invoke_key = context.invoke_key;
    call.window_label = call.webview_label = "main";
    call.origin.local = true;
    call.body = "{}";
    call.call_id = "startup-call-0001";
    pipeline.handle(std::move(call), webview,
                    [this](ipc::Answer answer) { call_answer = std::move(answer); });
    for (ipc::CallRequest& later : later_calls) {
      if (later.invoke_key.empty()) later.invoke_key = context.invoke_key;
      pipeline.handle(std::move(later), webview, [](ipc::Answer) {});
    }
    if (page_calls) page_calls(pipeline, context.invoke_key);
    return exit_status;
  }

  Result<void> create_window(const shell::WindowSettings& settings) override {
    windows.push_back(settings);
    if (window_failure) return fail(*window_failure);
    return {};
  }
};

// Keeps each line with whose allowance it uses.
class RecordingLog final : public log::SupportLog {
 public:
  struct Line {
    std::string foreign_origin;  // empty: the program's own
    std::string kind;
    std::string text;
  };
  using SupportLog::write;
  void write(log::Level, log::Source source, std::string_view kind,
             std::string_view text) override {
    lines.push_back({std::string(source.foreign_origin()), std::string(kind), std::string(text)});
  }
  std::vector<Line> lines;
};

// Keeps each line, written from any thread.
class LockedLog final : public log::SupportLog {
 public:
  using SupportLog::write;
  void write(log::Level, log::Source, std::string_view kind, std::string_view text) override {
    const std::lock_guard lock(mutex_);
    lines_.push_back(text::concat(kind, ": ", text));
  }
  std::vector<std::string> lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct Outcome {
  int status;
  std::string err;
};

class StartupTest : public ::testing::Test {
 protected:
  Outcome start(StartupOptions options = {}) {
    std::ostringstream err;
    const int status = run_program(host_, guard_, launcher_, spooler_, err, std::move(options));
    return {status, err.str()};
  }

  FakeHost host_;
  FakeGuard guard_;
  FakeLauncher launcher_;
  testing::ScriptedSpooler spooler_;
};

TEST_F(StartupTest, SetupCreatesTheMainWindowAndTheExitStatusPassesThrough) {
  host_.exit_status = 0;
  EXPECT_EQ(start().status, 0);
  ASSERT_EQ(host_.windows.size(), 1U);
  const auto& window = host_.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.first_page, "index.html");
  EXPECT_EQ(window.title, "Tamsel");
  EXPECT_EQ(window.inner_width, 1360);
  EXPECT_EQ(window.inner_height, 860);
  EXPECT_EQ(window.min_inner_width, 1024);
  EXPECT_EQ(window.min_inner_height, 640);
  EXPECT_TRUE(window.maximized);
  EXPECT_EQ(host_.call_answer.value().value(), "null");  // the pipeline is wired to the table
  EXPECT_EQ(host_.invoke_key.size(), 32U);

  host_.exit_status = 3;
  const auto again = start();
  EXPECT_EQ(again.status, 3);
  EXPECT_EQ(again.err, "");
}

TEST_F(StartupTest, FatalTexts) {
  host_.build_failure = "the instance guard could not register";
  EXPECT_EQ(start().err, "Tamsel could not start: the instance guard could not register\n");
  EXPECT_EQ(start().status, kStartFailureStatus);
  EXPECT_TRUE(host_.windows.empty());

  host_.build_failure.reset();
  host_.window_failure = "no web view engine";
  const auto setup = start();
  EXPECT_EQ(setup.err,
            "Failed to setup app: error encountered during setup hook: no web view engine\n");
  EXPECT_EQ(setup.status, kStartFailureStatus);
}

TEST_F(StartupTest, ContextThreadThatCannotStart) {
  StartupOptions options;
  // More than any address space holds (a size below the minimum is rounded up on Windows).
  options.context_stack_bytes = std::numeric_limits<std::size_t>::max();
  const auto result = start(std::move(options));
  EXPECT_EQ(result.err, "unable to create thread with 8MiB stack\n");
  EXPECT_NE(result.status, 0);
  EXPECT_TRUE(host_.windows.empty());
}

TEST_F(StartupTest, ContextFailureEndsWithStatus101) {
  StartupOptions options;
  const std::string config(options.sources.app_config_json);
  std::string broken = config;
  broken.replace(broken.find("\"0.1.2\""), 7, "\"0.1.2.3\"");
  options.sources.app_config_json = broken;
  const auto result = start(std::move(options));
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  EXPECT_NE(result.err.find("context failed during its creation"), std::string::npos);
  EXPECT_TRUE(host_.windows.empty());
}

// What the log says of a page's call names whom the call came from and whose allowance the
// line uses; a name is cut on a character and stays valid UTF-8, whatever bytes it held.
TEST_F(StartupTest, CallLinesNameTheCallersOriginAndCutNamesOnACharacter) {
  struct Case {
    std::string command;
    std::string page;
    std::string invoke_key;  // empty: this run's
    std::string foreign_origin;
    std::string text;
  };
  const std::string euros = [] {
    std::string text = "ab";  // and euro signs: the 64th byte is inside the 21st
    for (int i = 0; i < 22; ++i) text += "\xE2\x82\xAC";
    return text;
  }();
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string refused = "not allowed by ACL";
  const std::vector<Case> cases{
      {"list_printers", "https://localhost:8443/till", "", "",
       R"("list_printers" from https://localhost:8443 by request)"},
      // A frame of another host, with and without this run's key: its own origin, its own
      // allowance.
      {"list_printers", "https://widget.example/frame", "", "https://widget.example",
       R"("list_printers" from https://widget.example by request: not allowed by ACL)"},
      {"print_raw", "https://widget.example:8443/x", "no-key", "https://widget.example:8443",
       R"("print_raw" from https://widget.example:8443 by request: wrong call key (dropped))"},
      // A frame the platform could not tell: no origin's name, and not the server's allowance.
      {"print_raw", "null", "no-key", "null",
       R"("print_raw" from a frame of an origin not known by request: wrong call key (dropped))"},
      {euros, "https://localhost:8443/till", "", "",
       "\"" + euros.substr(0, 62) + "\"... from https://localhost:8443 by request: " + refused},
      // A stray byte becomes U+FFFD before the cut, which stays outside any character.
      {std::string(62, 'n') + "\xC3" + std::string(10, 'n'), "https://localhost:8443/", "", "",
       "\"" + std::string(62, 'n') + "\"... from https://localhost:8443 by request: " + refused},
      {std::string(60, 'n') + "\xF0\x9F" + std::string(10, 'n'), "https://localhost:8443/", "", "",
       "\"" + std::string(60, 'n') + fffd +
           "n\"... from https://localhost:8443 by request: " + refused},
  };
  for (const Case& c : cases) {
    ipc::CallRequest call;
    call.command = c.command;
    call.invoke_key = c.invoke_key;
    call.window_label = call.webview_label = "main";
    call.origin.page_url = c.page;
    call.body = "{}";
    call.call_id = text::concat("startup-call-", 1000 + host_.later_calls.size());
    host_.later_calls.push_back(std::move(call));
  }
  RecordingLog events;
  StartupOptions options;
  options.support_log = &events;
  EXPECT_EQ(start(std::move(options)).status, 0);

  std::vector<RecordingLog::Line> calls;
  for (const auto& line : events.lines) {
    if ((line.kind == "call" || line.kind == "refused") && !line.text.starts_with("\"print_page\""))
      calls.push_back(line);
  }
  ASSERT_EQ(calls.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(calls[i].text, cases[i].text) << i;
    EXPECT_EQ(calls[i].foreign_origin, cases[i].foreign_origin) << i;
    EXPECT_TRUE(text::is_valid_utf8(calls[i].text)) << i;
  }
}

TEST(StackThread, RunsTheWorkOnALargeStack) {
  // Touches 6 MiB of stack: only a thread with the large stack survives it.
  int touched = 0;
  const auto ran = config::run_on_thread_with_stack(config::kContextStackBytes, [&touched] {
    volatile char block[6 * 1024 * 1024];
    for (std::size_t i = 0; i < sizeof block; i += 4096) block[i] = 1;
    touched = block[4096];
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(touched, 1);
}

}  // namespace
}  // namespace tamsel::app

namespace tamsel::app {
namespace {

// The page's calls as the window closes: a listing, under way at the print system when the
// window closes, then `bills` bills to `printer`.
void listing_and_bills(ipc::CallPipeline& pipeline, const std::string& key,
                       testing::ScriptedSpooler& spooler, const std::string& printer, int bills) {
  testing::FakeWebView webview;
  int sent = 0;
  const auto send = [&](std::string command, std::string body) {
    ipc::CallRequest call;
    call.command = std::move(command);
    call.invoke_key = key;
    call.window_label = call.webview_label = "main";
    call.origin.local = true;
    call.body = std::move(body);
    call.call_id = text::concat("closing-call-", ++sent, "-0000000");
    pipeline.handle(std::move(call), webview, [](ipc::Answer) {});
  };
  send("list_printers", "{}");
  spooler.wait_for_fetches(1);
  for (int bill = 0; bill < bills; ++bill) {
    send("print_raw", text::concat(R"({"printer":")", printer, R"(","data":[27,64]})"));
  }
}

// Closing is bounded: the tasks the print system holds get one grace, then are logged (a bill
// under way may have printed, a bill still queued did not) and the process is ended without
// them; with nothing held, closing runs the bills out and ends as it always did.
TEST_F(StartupTest, ClosingGivesTasksUnderWayOneGraceThenEndsWithoutThem) {
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "print system holding" : "print system answering");
    testing::ScriptedSpooler spooler;
    spooler.held_printer = held ? "Counter" : "";
    spooler.hold_listings = held;
    // The listing holds one worker and the bills the other three; three more bills wait.
    constexpr int kBills = 6;
    host_.page_calls = [&spooler](ipc::CallPipeline& pipeline, const std::string& key) {
      listing_and_bills(pipeline, key, spooler, "Counter", kBills);
    };
    LockedLog events;
    std::optional<int> ended_with;
    std::chrono::steady_clock::duration ended_after{};
    StartupOptions options;
    options.support_log = &events;
    std::chrono::steady_clock::time_point closed;
    options.end_now = [&](int status) {
      ended_with = status;
      ended_after = std::chrono::steady_clock::now() - closed;
      // This test's process goes on: the held calls are let go, so the run's parts end.
      spooler.release();
      spooler.release_listings();
    };
    host_.exit_status = 0;
    std::ostringstream err;
    closed = std::chrono::steady_clock::now();  // the fake window closes at once
    EXPECT_EQ(run_program(host_, guard_, launcher_, spooler, err, std::move(options)), 0);

    const auto lines = events.lines();
    const auto logged = [&lines](std::string_view part) {
      return std::ranges::any_of(lines,
                                 [part](const std::string& line) { return line.contains(part); });
    };
    if (held) {
      ASSERT_EQ(ended_with, 0);
      EXPECT_GE(ended_after, kClosingGrace);
      EXPECT_TRUE(
          logged("closing: print_raw abandoned as the program ended, still with the print "
                 "system: its outcome is unknown, it may have printed"));
      EXPECT_TRUE(
          logged("closing: list_printers abandoned as the program ended, still waiting for "
                 "the print system"));
      EXPECT_TRUE(logged("closing: 3 print_raw not started as the program ended: not printed"));
      EXPECT_TRUE(logged("closing: the program ends without waiting for the print system"));
    } else {
      EXPECT_FALSE(ended_with.has_value());
      EXPECT_FALSE(logged("abandoned"));
      EXPECT_EQ(spooler.jobs().size(), static_cast<std::size_t>(kBills));
    }
  }
}

}  // namespace
}  // namespace tamsel::app
