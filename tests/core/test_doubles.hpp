// Small stand-ins for the platform parts a core test cannot run: a scripted spooler that keeps
// what it was sent, and a calling web view.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/ipc/call.hpp"
#include "core/print/spooler.hpp"

namespace tamsel::testing {

class ScriptedSpooler final : public print::Spooler {
 public:
  struct Job {
    std::string printer;
    std::vector<std::uint8_t> bytes;
  };

  std::vector<std::string> printers{"Counter", "Receipt"};
  std::string default_printer = "Receipt";
  std::optional<print::SpoolerErrorNumber> open_error;
  // What printer_papers answers: by default, a spooler that cannot tell.
  std::expected<print::PrinterPapers, print::SpoolerErrorNumber> papers =
      std::unexpected(print::kNotSupported);

  // Opening `held_printer` waits until release() is called.
  std::string held_printer;
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    released_signal_.notify_all();
  }

  // While held, each listing's fetch waits until release_listings() is called.
  bool hold_listings = false;
  void release_listings() {
    const std::lock_guard lock(mutex_);
    listings_released_ = true;
    listing_changed_.notify_all();
  }
  // Waits until `count` listings have reached their fetch (bounded by a generous timeout) and
  // gives how many have.
  int wait_for_fetches(int count) {
    std::unique_lock lock(mutex_);
    listing_changed_.wait_for(lock, std::chrono::seconds(30), [&] { return fetches_ >= count; });
    return fetches_;
  }
  int fetches() {
    const std::lock_guard lock(mutex_);
    return fetches_;
  }

  std::string_view error_word() const override { return "Windows"; }
  std::string default_printer_name() override { return default_printer; }
  std::size_t printer_list_size() override { return printers.size() * 24; }
  std::expected<std::vector<std::string>, print::SpoolerErrorNumber> fetch_printer_list(
      std::size_t) override {
    std::unique_lock lock(mutex_);
    ++fetches_;
    listing_changed_.notify_all();
    if (hold_listings) {
      listing_changed_.wait_for(lock, std::chrono::seconds(30),
                                [this] { return listings_released_; });
    }
    return printers;
  }
  std::expected<std::unique_ptr<print::PrinterHandle>, print::SpoolerErrorNumber> open_printer(
      std::string_view name) override;
  std::expected<print::PrinterPapers, print::SpoolerErrorNumber> printer_papers(
      std::string_view) override {
    return papers;
  }

  std::vector<Job> jobs() {
    const std::lock_guard lock(mutex_);
    return jobs_;
  }

 private:
  class Handle;
  std::mutex mutex_;
  std::condition_variable released_signal_;
  bool released_ = false;
  std::condition_variable listing_changed_;
  bool listings_released_ = false;
  int fetches_ = 0;
  std::vector<Job> jobs_;
};

class ScriptedSpooler::Handle final : public print::PrinterHandle {
 public:
  Handle(ScriptedSpooler& owner, std::string printer)
      : owner_(owner), job_{std::move(printer), {}} {}
  std::expected<void, print::SpoolerErrorNumber> start_document(std::string_view,
                                                                std::string_view) override {
    return {};
  }
  std::expected<void, print::SpoolerErrorNumber> start_page() override { return {}; }
  WriteOutcome write(std::span<const std::uint8_t> bytes) override {
    job_.bytes.insert(job_.bytes.end(), bytes.begin(), bytes.end());
    return {true, static_cast<std::uint32_t>(bytes.size()), 0};
  }
  std::expected<void, print::SpoolerErrorNumber> end_page() override { return {}; }
  std::expected<void, print::SpoolerErrorNumber> end_document() override {
    const std::lock_guard lock(owner_.mutex_);
    owner_.jobs_.push_back(job_);
    return {};
  }
  void close() override {}

 private:
  ScriptedSpooler& owner_;
  Job job_;
};

inline std::expected<std::unique_ptr<print::PrinterHandle>, print::SpoolerErrorNumber>
ScriptedSpooler::open_printer(std::string_view name) {
  if (open_error) return std::unexpected(*open_error);
  if (!held_printer.empty() && name == held_printer) {
    std::unique_lock lock(mutex_);
    released_signal_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
  }
  return std::make_unique<Handle>(*this, std::string(name));
}

class FakeWebView final : public ipc::CallingWebView {
 public:
  bool own = true;
  std::optional<std::string> print_error;
  int print_requests = 0;

  bool is_window_own_webview() const override { return own; }
  Result<void> request_print() override {
    ++print_requests;
    if (print_error) return fail(*print_error);
    return {};
  }
};

// Collects the answers of calls, from any thread, and waits for them.
class AnswerBox {
 public:
  ipc::Responder responder(int call_id) {
    return [this, call_id](ipc::Answer answer) {
      const std::lock_guard lock(mutex_);
      answers_.push_back({call_id, std::move(answer)});
      arrived_.notify_all();
    };
  }
  struct Entry {
    int call_id;
    ipc::Answer answer;
  };
  // Waits until `count` answers are in (bounded by a generous timeout) and returns them.
  std::vector<Entry> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return answers_.size() >= count; });
    return answers_;
  }
  std::size_t size() {
    const std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Entry> answers_;
};

}  // namespace tamsel::testing
