// The spooler seam on CUPS: queues, the default destination and raw jobs of the scheduler that
// libcups finds (CUPS_SERVER, client.conf, else the local scheduler). Error numbers are IPP
// status codes from cupsLastError(), so messages read "(CUPS error 1030)".
//
// Holds no mutable state: one instance serves concurrent calls from any number of threads, and
// each call (a listing, a job) uses a scheduler connection of its own that it closes before
// returning.
//
// A scheduler that stops answering (it accepts the connection and never replies) must not hold
// a call, and the worker that runs it, for ever: once the scheduler has been silent for the
// answer bound while a step waits on it, that step fails, and so does the rest of the call
// without asking again, with IPP's "service unavailable" (1282) as the error number.
#pragma once

#include <chrono>
#include <string>

#include "core/print/spooler.hpp"

namespace tamsel::print {

// How long a call waits for a silent scheduler before it gives up.
inline constexpr std::chrono::milliseconds kSchedulerAnswerBound{30'000};

class CupsSpooler final : public Spooler {
 public:
  // `server_address` names a fixed scheduler: a domain socket path ("/run/cups/cups.sock") or
  // "host[:port]"; empty means the scheduler libcups finds, looked up at every call.
  explicit CupsSpooler(std::string server_address = {},
                       std::chrono::milliseconds answer_bound = kSchedulerAnswerBound);

  std::string_view error_word() const override { return "CUPS"; }
  std::string default_printer_name() override;
  std::size_t printer_list_size() override;
  std::expected<std::vector<std::string>, SpoolerErrorNumber> fetch_printer_list(
      std::size_t size) override;
  std::expected<std::unique_ptr<PrinterHandle>, SpoolerErrorNumber> open_printer(
      std::string_view printer_name) override;
  // The default, the size and the list over one connection, with one bound.
  std::unique_ptr<PrinterListing> open_listing() override;

  // One connection: Get-Printer-Attributes (four attributes), then Get-Jobs for this user's
  // unfinished jobs.
  std::expected<PrinterStatus, SpoolerErrorNumber> printer_status(
      std::string_view printer_name) override;
  // Get-Jobs (my-jobs), then Cancel-Job for each, as this user.
  std::expected<std::size_t, SpoolerErrorNumber> clear_jobs(std::string_view printer_name) override;
  std::expected<JobEnd, SpoolerErrorNumber> job_end(std::string_view printer_name,
                                                    JobNumber job) override;
  // Get-Printer-Attributes: media-supported (PWG names carry their sizes; custom_min_ and
  // custom_max_ give a range) and media-col-database (sizes in hundredths of a millimetre).
  std::expected<PrinterPapers, SpoolerErrorNumber> printer_papers(
      std::string_view printer_name) override;
  // Create-Job with copies, media and orientation-requested, then the document in its own
  // format for the scheduler's filters to render.
  std::expected<JobNumber, SpoolerErrorNumber> submit_document(
      std::string_view printer_name, const DocumentSubmission& document) override;
  // Get-Jobs (my-jobs, all states), raw jobs and jobs without a document left out.
  std::expected<JobNumber, SpoolerErrorNumber> newest_job(std::string_view printer_name) override;

 private:
  std::string server_address_;
  std::chrono::milliseconds answer_bound_;
};

}  // namespace tamsel::print
