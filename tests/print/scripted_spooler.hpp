// A spooler that follows a script, for the faults a real scheduler cannot show on demand:
// partial and refused writes, refused documents and pages, a job refused as it ends, a
// listing that fails with 122.
// It records every call, so tests can check order and that the printer is closed once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/print/spooler.hpp"

namespace tamsel::print::testing {

class ScriptedSpooler final : public Spooler {
 public:
  // One scripted answer to a write: take at most `take` bytes, or refuse with `error`.
  struct WriteStep {
    bool ok = true;
    std::uint32_t take = 0;
    SpoolerErrorNumber error = 0;
  };

  std::string word = "Windows";
  std::string default_name;
  std::size_t list_size = 0;
  std::expected<std::vector<std::string>, SpoolerErrorNumber> list;
  std::optional<SpoolerErrorNumber> open_error;
  std::optional<SpoolerErrorNumber> document_error;
  std::optional<SpoolerErrorNumber> page_error;
  std::optional<SpoolerErrorNumber> page_end_error;      // a verdict given as the page ends
  std::optional<SpoolerErrorNumber> document_end_error;  // a verdict given as the job ends
  std::deque<WriteStep> writes;  // once used up, every write takes all it is offered
  std::optional<JobNumber> job;  // the number the job gets once its document starts

  // What printer_status, clear_jobs and job_end answer (guarded: the job follower asks from a
  // thread of its own).
  std::expected<PrinterStatus, SpoolerErrorNumber> status = PrinterStatus{};
  std::expected<std::size_t, SpoolerErrorNumber> cleared = std::size_t{0};
  void set_job_end(JobEnd end) {
    const std::lock_guard lock(mutex_);
    job_end_ = end;
  }
  int job_end_questions() {
    const std::lock_guard lock(mutex_);
    return job_end_questions_;
  }

  std::vector<std::string> calls;
  std::vector<std::uint8_t> written;

  std::string_view error_word() const override { return word; }

  std::string default_printer_name() override {
    calls.push_back("default");
    return default_name;
  }

  std::size_t printer_list_size() override {
    calls.push_back("size");
    return list_size;
  }

  std::expected<std::vector<std::string>, SpoolerErrorNumber> fetch_printer_list(
      std::size_t size) override {
    calls.push_back("fetch:" + std::to_string(size));
    return list;
  }

  std::expected<std::unique_ptr<PrinterHandle>, SpoolerErrorNumber> open_printer(
      std::string_view printer_name) override {
    calls.push_back("open:" + std::string(printer_name));
    if (open_error) return std::unexpected(*open_error);
    return std::make_unique<Handle>(*this);
  }

  std::expected<PrinterStatus, SpoolerErrorNumber> printer_status(
      std::string_view printer_name) override {
    const std::lock_guard lock(mutex_);
    calls.push_back("status:" + std::string(printer_name));
    return status;
  }
  std::expected<std::size_t, SpoolerErrorNumber> clear_jobs(
      std::string_view printer_name) override {
    calls.push_back("clear:" + std::string(printer_name));
    return cleared;
  }
  std::expected<JobEnd, SpoolerErrorNumber> job_end(std::string_view /*printer_name*/,
                                                    JobNumber /*job*/) override {
    const std::lock_guard lock(mutex_);
    ++job_end_questions_;
    return job_end_;
  }

  // own_jobs' answers, one per question; once used up, the spooler cannot list them.
  std::deque<std::expected<std::vector<OwnJob>, SpoolerErrorNumber>> own;
  std::expected<std::vector<OwnJob>, SpoolerErrorNumber> own_jobs(
      std::string_view /*printer_name*/) override {
    calls.push_back("own_jobs");
    if (own.empty()) return std::unexpected(kNotSupported);
    auto answer = std::move(own.front());
    own.pop_front();
    return answer;
  }

  int count(std::string_view call) const {
    return static_cast<int>(std::ranges::count(calls, call));
  }

 private:
  class Handle final : public PrinterHandle {
   public:
    explicit Handle(ScriptedSpooler& owner) : owner_(owner) {}

    std::expected<void, SpoolerErrorNumber> start_document(std::string_view document_name,
                                                           std::string_view data_type) override {
      owner_.calls.push_back("start_document:" + std::string(document_name) + ":" +
                             std::string(data_type));
      if (owner_.document_error) return std::unexpected(*owner_.document_error);
      return {};
    }

    std::expected<void, SpoolerErrorNumber> start_page() override {
      owner_.calls.push_back("start_page");
      if (owner_.page_error) return std::unexpected(*owner_.page_error);
      return {};
    }

    WriteOutcome write(std::span<const std::uint8_t> bytes) override {
      owner_.calls.push_back("write:" + std::to_string(bytes.size()));
      WriteStep step{true, static_cast<std::uint32_t>(bytes.size()), 0};
      if (!owner_.writes.empty()) {
        step = owner_.writes.front();
        owner_.writes.pop_front();
      }
      if (!step.ok) return {false, 0, step.error};
      const auto taken = std::min<std::size_t>(step.take, bytes.size());
      owner_.written.insert(owner_.written.end(), bytes.begin(), bytes.begin() + taken);
      return {true, static_cast<std::uint32_t>(taken), taken == 0 ? step.error : 0};
    }

    std::expected<void, SpoolerErrorNumber> end_page() override {
      owner_.calls.push_back("end_page");
      if (owner_.page_end_error) return std::unexpected(*owner_.page_end_error);
      return {};
    }
    std::expected<void, SpoolerErrorNumber> end_document() override {
      owner_.calls.push_back("end_document");
      if (owner_.document_end_error) return std::unexpected(*owner_.document_end_error);
      return {};
    }
    void close() override { owner_.calls.push_back("close"); }
    std::optional<JobNumber> job_number() const override { return owner_.job; }

   private:
    ScriptedSpooler& owner_;
  };

  std::mutex mutex_;
  JobEnd job_end_ = JobEnd::kWaiting;
  int job_end_questions_ = 0;
};

}  // namespace tamsel::print::testing
