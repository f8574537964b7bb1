// The Windows print spooler (winspool) behind the spooler seam. Each call maps onto one
// winspool function; error numbers are GetLastError, read right after the failing call.
#pragma once

#include "core/print/spooler.hpp"

namespace tamsel::print {

class WinSpooler final : public Spooler {
 public:
  std::string_view error_word() const override { return "Windows"; }
  std::string default_printer_name() override;
  std::size_t printer_list_size() override;
  std::expected<std::vector<std::string>, SpoolerErrorNumber> fetch_printer_list(
      std::size_t size) override;
  std::expected<std::unique_ptr<PrinterHandle>, SpoolerErrorNumber> open_printer(
      std::string_view printer_name) override;

  // GetPrinterW level 2 for the status bits, EnumJobsW level 1 for this user's jobs.
  std::expected<PrinterStatus, SpoolerErrorNumber> printer_status(
      std::string_view printer_name) override;
  // EnumJobsW filtered by the job's user name, SetJobW JOB_CONTROL_DELETE for each.
  std::expected<std::size_t, SpoolerErrorNumber> clear_jobs(std::string_view printer_name) override;
  // GetJobW level 1; a job no longer in the queue has left it as printed jobs do.
  std::expected<JobEnd, SpoolerErrorNumber> job_end(std::string_view printer_name,
                                                    JobNumber job) override;
};

}  // namespace tamsel::print
