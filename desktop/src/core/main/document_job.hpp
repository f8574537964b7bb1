// print_document's arguments: decoded by key like every command's, then checked, before any
// document loads or any printer is asked.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/ipc/call.hpp"
#include "core/main/document_printer.hpp"
#include "core/result.hpp"

namespace tamsel::app {

inline constexpr std::string_view kPrintDocument = "print_document";

// Bounds the arguments are checked against.
inline constexpr int kMaxDocumentCopies = 99;
inline constexpr double kMinPaperSideMm = 10;
inline constexpr double kMaxPaperSideMm = 2000;
inline constexpr double kMaxMarginMm = 100;
// Margins must leave at least this much of the sheet each way.
inline constexpr double kMinPrintableSideMm = 10;

// "Command print_document refused: <reason>".
std::string document_refusal(std::string_view reason);

// The named paper sizes a page may ask for, or none.
std::optional<shell::PaperSize> named_paper(std::string_view name);

// `url` and `printer` (strings, required) first, as every command decodes its keys; then the
// optional `copies`, `paper`, `orientation` and `margins_mm`, each of its own JSON type; then the
// address (https on `server_host`), the printer (not blank) and the sizes.
Result<shell::DocumentJob> decode_print_document_arguments(ipc::PayloadKind kind, std::string& body,
                                                           std::string_view server_host);

// Runs document jobs one at a time on the worker pool's documents' lane: the pool gives each
// its start bound and its turn (a job that could not start in time is refused there and never
// reaches the printer), and the lane's one worker holds each job until its printer ends it. So
// a platform's document printer is handed one job at a time, once it may start.
class DocumentLane : public std::enable_shared_from_this<DocumentLane> {
 public:
  // Hands `job` to `printer` and waits until the printer ends it, or until close().
  Result<shell::DocumentPrinted> print(shell::DocumentPrinter& printer, shell::DocumentJob job);

  // The window closed: the print under way, if any, is abandoned (print() returns at once with
  // kDocumentAbandoned), and so is any print started later.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
};

inline constexpr std::string_view kDocumentAbandoned =
    "Command print_document refused: the window closed while the document was being printed; "
    "it was abandoned";

}  // namespace tamsel::app
