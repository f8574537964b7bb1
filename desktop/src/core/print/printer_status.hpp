// printer_status and clear_print_jobs, and the tables that turn each spooler's own state into
// the words pages test.
//
// Words a page can test (both platforms use the same ones):
//   state:   "ready", "printing", "stopped", "unreachable"
//   reasons: IPP's printer-state-reasons keywords without their -error/-warning/-report suffix
//            ("media-empty", "media-jam", "door-open", "toner-low", "paused", "offline", ...),
//            and the same words for winspool's PRINTER_STATUS_* bits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/print/spooler.hpp"
#include "core/result.hpp"

namespace tamsel::print {

std::string_view state_word(PrinterState state);

// ---- CUPS (IPP) ----

// One printer-state-reasons keyword as the word pages see: the severity suffix (-error,
// -warning, -report) taken off; "none" and the empty keyword give the empty word.
std::string cups_reason_word(std::string_view keyword);

// The printer-state-message texts CUPS' network backends give while they cannot reach the
// printer (the scheduler keeps reasons at "none" then).
bool is_cups_unreachable_message(std::string_view message);

struct CupsPrinterFacts {
  int ipp_state = 3;  // printer-state: 3 idle, 4 processing, 5 stopped
  std::vector<std::string> reason_keywords;
  std::string message;
  std::int64_t oldest_job_age_seconds = -1;  // -1: no unfinished job of anyone
  // How long the job the printer works on has been processing; -1: none.
  std::int64_t processing_seconds = -1;
  // The newest job that ended on the queue was printed (asked only when a reason holds up an
  // idle queue).
  bool last_ended_printed = false;
};

// A job processing this long with no reason given counts as a printer out of reach, whatever
// language the backend's message is in: a receipt printer takes a bill in well under a second.
inline constexpr std::int64_t kStalledJobSeconds = 30;

// State and reason words for CUPS' own view of a printer, from machine-readable facts first.
// "unreachable" comes from an offline reason, a connection attempt or a job that has lasted, or
// the backend's message (our jobs are created in English, so their backend speaks English), and
// then the reasons carry "offline". A reason that holds up an idle queue whose last job printed
// was left behind by a job that is gone: it does not count.
struct MappedState {
  PrinterState state = PrinterState::kReady;
  std::vector<std::string> reasons;
};
MappedState map_cups_state(const CupsPrinterFacts& facts);

// ---- winspool ----

// PRINTER_STATUS_* bits, as winspool.h defines them (checked against it in the backend).
namespace winspool_status {
inline constexpr std::uint32_t kPaused = 0x00000001;
inline constexpr std::uint32_t kError = 0x00000002;
inline constexpr std::uint32_t kPendingDeletion = 0x00000004;
inline constexpr std::uint32_t kPaperJam = 0x00000008;
inline constexpr std::uint32_t kPaperOut = 0x00000010;
inline constexpr std::uint32_t kManualFeed = 0x00000020;
inline constexpr std::uint32_t kPaperProblem = 0x00000040;
inline constexpr std::uint32_t kOffline = 0x00000080;
inline constexpr std::uint32_t kIoActive = 0x00000100;
inline constexpr std::uint32_t kBusy = 0x00000200;
inline constexpr std::uint32_t kPrinting = 0x00000400;
inline constexpr std::uint32_t kOutputBinFull = 0x00000800;
inline constexpr std::uint32_t kNotAvailable = 0x00001000;
inline constexpr std::uint32_t kWaiting = 0x00002000;
inline constexpr std::uint32_t kProcessing = 0x00004000;
inline constexpr std::uint32_t kInitializing = 0x00008000;
inline constexpr std::uint32_t kWarmingUp = 0x00010000;
inline constexpr std::uint32_t kTonerLow = 0x00020000;
inline constexpr std::uint32_t kNoToner = 0x00040000;
inline constexpr std::uint32_t kPagePunt = 0x00080000;
inline constexpr std::uint32_t kUserIntervention = 0x00100000;
inline constexpr std::uint32_t kOutOfMemory = 0x00200000;
inline constexpr std::uint32_t kDoorOpen = 0x00400000;
inline constexpr std::uint32_t kServerUnknown = 0x00800000;
inline constexpr std::uint32_t kPowerSave = 0x01000000;
inline constexpr std::uint32_t kServerOffline = 0x02000000;
inline constexpr std::uint32_t kDriverUpdateNeeded = 0x04000000;
// PRINTER_ATTRIBUTE_WORK_OFFLINE: the user chose "Use printer offline".
inline constexpr std::uint32_t kAttributeWorkOffline = 0x00000400;
}  // namespace winspool_status

// JOB_STATUS_* bits a port monitor sets on the job it cannot deliver.
namespace winspool_job_status {
inline constexpr std::uint32_t kPaused = 0x00000001;
inline constexpr std::uint32_t kError = 0x00000002;
inline constexpr std::uint32_t kDeleting = 0x00000004;
inline constexpr std::uint32_t kSpooling = 0x00000008;
inline constexpr std::uint32_t kPrinting = 0x00000010;
inline constexpr std::uint32_t kOffline = 0x00000020;
inline constexpr std::uint32_t kPaperOut = 0x00000040;
inline constexpr std::uint32_t kPrinted = 0x00000080;
inline constexpr std::uint32_t kDeleted = 0x00000100;
inline constexpr std::uint32_t kBlockedDevq = 0x00000200;
inline constexpr std::uint32_t kUserIntervention = 0x00000400;
inline constexpr std::uint32_t kRestart = 0x00000800;
inline constexpr std::uint32_t kComplete = 0x00001000;
inline constexpr std::uint32_t kRetained = 0x00002000;
}  // namespace winspool_job_status

struct WinspoolPrinterFacts {
  std::uint32_t status = 0;      // PRINTER_INFO_2W.Status
  std::uint32_t attributes = 0;  // PRINTER_INFO_2W.Attributes
  std::uint32_t job_status = 0;  // the JOB_INFO_1W.Status bits of the queue's jobs, or-ed
  std::uint32_t jobs = 0;        // PRINTER_INFO_2W.cJobs
};
MappedState map_winspool_state(const WinspoolPrinterFacts& facts);

// A job that has ended by these JOB_STATUS_* bits (or has been taken off).
JobEnd winspool_job_end(std::uint32_t job_status);

// ---- the commands ----

// The answer's JSON text:
// {"state":"...","reasons":["..."],"message":"...","jobs_waiting":N,
//  "jobs":[{"id":N,"age_seconds":N,"title":"..."}]}
std::string printer_status_json(const PrinterStatus& status);

// printer_status: the answer above, or print_raw's refusal for the same printer text.
Result<std::string> printer_status(Spooler& spooler, std::string_view printer);

// clear_print_jobs: how many of this user's jobs were taken off, as a JSON number.
Result<std::string> clear_print_jobs(Spooler& spooler, std::string_view printer);

}  // namespace tamsel::print
