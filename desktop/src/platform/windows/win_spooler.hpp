// The Windows print spooler (winspool) behind the spooler seam. Each call maps onto one
// winspool function; error numbers are GetLastError, read right after the failing call.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/print/spooler.hpp"

namespace tamsel::print {

// Whether a job (JOB_INFO_1W's pUserName, pMachineName) is this user's from this computer: user
// names compare without regard to case, as Windows' accounts do; the machine as the spooler names
// it ("\\TILL-1", "TILL-1" or a DNS name) matches one of `computer_names`. Tills that share one
// account on a print server's queue tell their jobs apart by it; a job naming no machine is no
// till's.
bool is_this_tills_job(const wchar_t* user, const wchar_t* machine, std::wstring_view me,
                       std::span<const std::wstring> computer_names);

class WinSpooler final : public Spooler {
 public:
  std::string_view error_word() const override { return "Windows"; }
  std::string default_printer_name() override;
  std::size_t printer_list_size() override;
  std::expected<std::vector<std::string>, SpoolerErrorNumber> fetch_printer_list(
      std::size_t size) override;
  std::expected<std::unique_ptr<PrinterHandle>, SpoolerErrorNumber> open_printer(
      std::string_view printer_name) override;

  // GetPrinterW level 2 for the status bits, EnumJobsW level 1 for this user's jobs from this
  // computer.
  std::expected<PrinterStatus, SpoolerErrorNumber> printer_status(
      std::string_view printer_name) override;
  // EnumJobsW filtered by the job's user and machine names, SetJobW JOB_CONTROL_DELETE for each.
  std::expected<std::size_t, SpoolerErrorNumber> clear_jobs(std::string_view printer_name) override;
  // GetJobW level 1; a job no longer in the queue has left it as printed jobs do.
  // EnumJobsW level 1, this user's jobs from this computer, ended ones the queue keeps too.
  std::expected<std::vector<OwnJob>, SpoolerErrorNumber> own_jobs(
      std::string_view printer_name) override;
  std::expected<JobEnd, SpoolerErrorNumber> job_end(std::string_view printer_name,
                                                    JobNumber job) override;
  // DeviceCapabilitiesW: DC_PAPERSIZE with the driver's DC_PAPERNAMES; a custom range
  // (DC_MINEXTENT..DC_MAXEXTENT) only when DC_PAPERS lists the user-defined size, since drivers
  // answer the extents whether or not they take custom paper.
  std::expected<PrinterPapers, SpoolerErrorNumber> printer_papers(
      std::string_view printer_name) override;
  // "application/pdf" only: each page drawn by poppler (win_pdf_pages.hpp) into a GDI job on the
  // printer's device context, whose DEVMODE carries the copies, the paper and the orientation.
  // A PDF that cannot be read fails with ERROR_INVALID_DATA before any job exists; a job that is
  // no longer wanted is aborted (ERROR_CANCELLED).
  std::expected<JobNumber, SpoolerErrorNumber> submit_document(
      std::string_view printer_name, const DocumentSubmission& document) override;
};

}  // namespace tamsel::print
