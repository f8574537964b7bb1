// print_document's arguments: decoded by key like every command's, then checked, before any
// document loads or any printer is asked.
#pragma once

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

}  // namespace tamsel::app
