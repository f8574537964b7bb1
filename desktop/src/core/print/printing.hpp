// The printing commands, written once against the spooler seam.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/print/spooler.hpp"
#include "core/result.hpp"

namespace tamsel::print {

// Largest bill one print_raw call accepts, in bytes.
inline constexpr std::size_t kMaxBillBytes = 1'000'000;

// list_printers: the JSON array text of PrinterEntry objects, or the listing message.
Result<std::string> list_printers(Spooler& spooler);

// print_raw: one raw job holding `data`, named after `title` (see bill_job_name); success or the
// user's message.
Result<void> print_raw(Spooler& spooler, std::string_view printer,
                       std::span<const std::uint8_t> data, std::string_view title = {});

// The longest job name a bill's title gives, in bytes.
inline constexpr std::size_t kMaxBillTitleBytes = 64;

// The job name for a bill: its title (the server's bill number) without control or invisible
// formatting characters, trimmed and cut to kMaxBillTitleBytes on a character boundary, ill-formed
// UTF-8 as U+FFFD; "Tamsel bill" when nothing is left. The spooler's queue, the status and the
// support log all show this one text.
std::string bill_job_name(std::string_view title);

// print_raw, and the number of the job the spooler made (also when a later step failed and the
// job holds part of the bill).
struct RawPrintOutcome {
  Result<void> result;
  std::optional<JobNumber> job;
};
RawPrintOutcome print_raw_job(Spooler& spooler, std::string_view printer,
                              std::span<const std::uint8_t> data, std::string_view job_name = {});

// The refusal for a blank printer text.
inline constexpr std::string_view kNoPrinterChosen = "No printer chosen. Set it up in Settings.";

// The refusal for a printer the spooler cannot open: "Could not open the printer \"{}\"
// (Windows error {})", the name exactly as received.
std::string open_refusal(const Spooler& spooler, std::string_view printer,
                         SpoolerErrorNumber number);

// Opens the printer named exactly `printer` and closes it again, starting no job: the message
// print_raw gives for a printer the spooler does not know, or success.
Result<void> check_printer(Spooler& spooler, std::string_view printer);

// True when nothing is left of `text` (UTF-8) once leading and trailing Unicode White_Space
// is removed.
bool is_blank(std::string_view text);

}  // namespace tamsel::print
