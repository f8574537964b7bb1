// The spooler seam: the few operations the printing commands need from the system's print
// spooler. One backend per platform (CUPS on Linux, winspool on Windows) plus a scripted fake
// for faults a real spooler cannot be made to show on demand.
//
// Every failure carries the spooler's own error number (GetLastError on Windows,
// cupsLastError() on Linux), read right after the failing call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::print {

using SpoolerErrorNumber = std::uint32_t;
using JobNumber = std::uint32_t;

// The spooler's error number for an operation a backend does not offer
// (ERROR_NOT_SUPPORTED, the same number the Windows spooler uses).
inline constexpr SpoolerErrorNumber kNotSupported = 50;

// How a printer stands, in the words pages test. The backend maps its own state onto these
// (see printer_status.hpp for the mapping tables).
enum class PrinterState {
  kReady,        // "ready": idle and able to print
  kPrinting,     // "printing": working on a job
  kStopped,      // "stopped": paused, or held up by a reason such as media-empty
  kUnreachable,  // "unreachable": the spooler cannot reach the printer (off, unplugged)
};

// One of this user's jobs on the printer that has not ended yet.
struct WaitingJob {
  JobNumber id = 0;
  std::int64_t age_seconds = 0;  // since the spooler took it
  std::string title;             // the job's name in the queue (a bill's title)
};

struct PrinterStatus {
  PrinterState state = PrinterState::kReady;
  std::vector<std::string> reasons;  // stable lower-case words, e.g. "media-empty", "offline"
  std::string message;               // the spooler's own text, as it gives it; may be empty
  std::vector<WaitingJob> jobs;      // oldest first
};

// Where one job ended, as the spooler tells it.
enum class JobEnd {
  kWaiting,    // still queued or printing
  kPrinted,    // handed to the printer whole
  kCancelled,  // taken off the queue by someone
  kAborted,    // the spooler gave up on it
};

// One of this user's jobs from this computer on a printer, ended or not.
struct OwnJob {
  JobNumber id = 0;
  JobEnd end = JobEnd::kWaiting;
};

// A paper size a printer takes, portrait side up, in millimetres. `name` is the spooler's own
// name for it (an IPP media keyword such as "iso_a4_210x297mm", a Windows paper name), handed
// back as is when a document is printed on it.
struct OfferedPaper {
  std::string name;
  double width_mm = 0;
  double height_mm = 0;
};

// Sizes of its own choosing a printer takes (a roll, a driverless printer's custom range).
struct CustomPaperRange {
  double min_width_mm = 0;
  double max_width_mm = 0;
  double min_height_mm = 0;
  double max_height_mm = 0;
};

// The papers a printer offers, from the printer's own description (its driver's, or what a
// driverless printer reports). Both empty: the printer names none and takes what it is sent
// (a queue without a driver).
struct PrinterPapers {
  std::vector<OfferedPaper> sizes;
  std::vector<CustomPaperRange> custom;
};

// A document of a type the spooler renders itself (a PDF), with the job's options. `media` is
// an OfferedPaper's name, or empty for the printer's default.
struct DocumentSubmission {
  std::string document_name;
  std::string mime_type;  // "application/pdf"
  std::span<const std::uint8_t> data;
  int copies = 1;
  std::string media;
  double width_mm = 0;  // the paper, for a size the printer takes from a custom range
  double height_mm = 0;
  bool landscape = false;
  // Asked before the job is made and again right before the document is committed: false
  // (the caller was told the job failed meanwhile) takes the job back.
  std::function<bool()> wanted;
};

// One job on an open printer. The printing algorithm calls these in the order
// start_document -> start_page -> write... -> end_page -> end_document, then close()
// exactly once. The backend never closes on its own.
class PrinterHandle {
 public:
  PrinterHandle() = default;
  PrinterHandle(const PrinterHandle&) = delete;
  PrinterHandle& operator=(const PrinterHandle&) = delete;
  virtual ~PrinterHandle() = default;

  virtual std::expected<void, SpoolerErrorNumber> start_document(std::string_view document_name,
                                                                 std::string_view data_type) = 0;
  virtual std::expected<void, SpoolerErrorNumber> start_page() = 0;

  // Offers all of `bytes`; a backend may take fewer. `written` counts what it took.
  // When `ok` is false, or `written` is 0, `error_number` holds the error read at once.
  struct WriteOutcome {
    bool ok = false;
    std::uint32_t written = 0;
    SpoolerErrorNumber error_number = 0;
  };
  virtual WriteOutcome write(std::span<const std::uint8_t> bytes) = 0;

  // A spooler may take the bill's bytes only when the page or the document ends, and give its
  // verdict on the job there. A failure here means the bill did not reach the queue whole; a
  // backend reports success for an end step whose result says nothing about that.
  virtual std::expected<void, SpoolerErrorNumber> end_page() = 0;
  virtual std::expected<void, SpoolerErrorNumber> end_document() = 0;
  // Its result carries no decision: the job is queued or refused by then.
  virtual void close() = 0;

  // The number the spooler gave the job once start_document succeeded (the CUPS job id,
  // StartDocPrinterW's job id); none before, or when the backend cannot tell.
  virtual std::optional<JobNumber> job_number() const { return std::nullopt; }
};

// The three steps of one printer listing, asked in this order. The default forwards each to the
// spooler's own methods; a backend that talks to a server may answer all three over one
// connection, within one time bound.
class PrinterListing {
 public:
  PrinterListing() = default;
  PrinterListing(const PrinterListing&) = delete;
  PrinterListing& operator=(const PrinterListing&) = delete;
  virtual ~PrinterListing() = default;

  virtual std::string default_printer_name() = 0;
  virtual std::size_t printer_list_size() = 0;
  virtual std::expected<std::vector<std::string>, SpoolerErrorNumber> fetch_printer_list(
      std::size_t size) = 0;
};

class Spooler {
 public:
  Spooler() = default;
  Spooler(const Spooler&) = delete;
  Spooler& operator=(const Spooler&) = delete;
  virtual ~Spooler() = default;

  // The word that names this spooler's error numbers in messages: "Windows" or "CUPS".
  virtual std::string_view error_word() const = 0;

  // The user's default printer as UTF-8; empty when there is none or it cannot be read.
  virtual std::string default_printer_name() = 0;

  // Two-step listing, as the Windows spooler works: a size query (0 means "nothing to list";
  // its failures are not reported) and a fetch that may fail, e.g. with 122 when printers
  // were added in between. Names come back in spooler order, UTF-8, empty for a missing name.
  virtual std::size_t printer_list_size() = 0;
  virtual std::expected<std::vector<std::string>, SpoolerErrorNumber> fetch_printer_list(
      std::size_t size) = 0;

  // Opens the printer named exactly `printer_name` (UTF-8, as received).
  virtual std::expected<std::unique_ptr<PrinterHandle>, SpoolerErrorNumber> open_printer(
      std::string_view printer_name) = 0;

  // One listing: the three methods above, unless a backend does better.
  virtual std::unique_ptr<PrinterListing> open_listing();

  // The state of the printer named exactly `printer_name`, and this user's jobs on it that have
  // not ended. A printer the spooler does not know fails with the number open_printer gives.
  virtual std::expected<PrinterStatus, SpoolerErrorNumber> printer_status(
      std::string_view /*printer_name*/) {
    return std::unexpected(kNotSupported);
  }

  // Cancels this user's unfinished jobs on the printer, never another user's; the number of
  // jobs taken off.
  virtual std::expected<std::size_t, SpoolerErrorNumber> clear_jobs(
      std::string_view /*printer_name*/) {
    return std::unexpected(kNotSupported);
  }

  // This user's jobs from this computer on the printer, those the spooler still keeps after
  // they ended too, in queue order. It finds a job an engine handed to the spooler itself (a
  // document), whose number the program never saw.
  virtual std::expected<std::vector<OwnJob>, SpoolerErrorNumber> own_jobs(
      std::string_view /*printer_name*/) {
    return std::unexpected(kNotSupported);
  }

  // The papers the printer named exactly `printer_name` offers.
  virtual std::expected<PrinterPapers, SpoolerErrorNumber> printer_papers(
      std::string_view /*printer_name*/) {
    return std::unexpected(kNotSupported);
  }

  // Hands a whole document to the printer as one job of this user; the job's number once the
  // spooler holds it all.
  virtual std::expected<JobNumber, SpoolerErrorNumber> submit_document(
      std::string_view /*printer_name*/, const DocumentSubmission& /*document*/) {
    return std::unexpected(kNotSupported);
  }

  // This user's newest document job on the printer, whatever its state; 0 when there is none.
  // Raw jobs (bills) and jobs whose document has not arrived yet are left out, so a document
  // job a program outside the seam made (a toolkit's print operation) is found by asking before
  // and after, whatever bills this till sends meanwhile.
  virtual std::expected<JobNumber, SpoolerErrorNumber> newest_job(
      std::string_view /*printer_name*/) {
    return std::unexpected(kNotSupported);
  }

  // Where job `job` on the printer stands now.
  virtual std::expected<JobEnd, SpoolerErrorNumber> job_end(std::string_view /*printer_name*/,
                                                            JobNumber /*job*/) {
    return std::unexpected(kNotSupported);
  }
};

inline std::unique_ptr<PrinterListing> Spooler::open_listing() {
  class Forwarding final : public PrinterListing {
   public:
    explicit Forwarding(Spooler& spooler) : spooler_(spooler) {}
    std::string default_printer_name() override { return spooler_.default_printer_name(); }
    std::size_t printer_list_size() override { return spooler_.printer_list_size(); }
    std::expected<std::vector<std::string>, SpoolerErrorNumber> fetch_printer_list(
        std::size_t size) override {
      return spooler_.fetch_printer_list(size);
    }

   private:
    Spooler& spooler_;
  };
  return std::make_unique<Forwarding>(*this);
}

}  // namespace tamsel::print
