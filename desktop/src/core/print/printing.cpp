#include "core/print/printing.hpp"

#include <optional>

#include "core/json/json_writer.hpp"
#include "core/text/utf8.hpp"

namespace tamsel::print {
namespace {

constexpr std::string_view kDocumentName = "Tamsel bill";
constexpr std::string_view kDataType = "RAW";

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// "(CUPS error 1030)" / "(Windows error 5)".
std::string error_suffix(const Spooler& spooler, SpoolerErrorNumber number) {
  std::string suffix = "(";
  suffix += spooler.error_word();
  suffix += " error ";
  suffix += std::to_string(number);
  suffix += ")";
  return suffix;
}

std::string printer_message(std::string_view before_name, std::string_view printer,
                            std::string_view after_name, const Spooler& spooler,
                            SpoolerErrorNumber number) {
  std::string message(before_name);
  message += printer;
  message += after_name;
  message += error_suffix(spooler, number);
  return message;
}

}  // namespace

bool is_blank(std::string_view text) {
  // Trimming white space from both ends leaves nothing exactly when every character is white
  // space. A byte that is not valid UTF-8 is no white space.
  for (std::size_t offset = 0; offset < text.size();) {
    const text::Utf8Step step = text::decode_utf8_step(text, offset);
    if (!step.valid || !is_white_space(step.code_point)) return false;
    offset += step.length;
  }
  return true;
}

Result<std::string> list_printers(Spooler& spooler) {
  const std::unique_ptr<PrinterListing> listing = spooler.open_listing();
  const std::string default_name = listing->default_printer_name();
  const std::size_t size = listing->printer_list_size();
  if (size == 0) return std::string("[]");

  // One attempt only: a list that grew since the size query fails here, and that is the result.
  auto names = listing->fetch_printer_list(size);
  if (!names) return fail("Could not list printers " + error_suffix(spooler, names.error()));

  std::string out = "[";
  for (const std::string& name : *names) {
    if (out.size() > 1) out.push_back(',');
    out += "{\"name\":";
    json::append_string(out, name);
    out += name == default_name ? ",\"is_default\":true}" : ",\"is_default\":false}";
  }
  out.push_back(']');
  return out;
}

std::string open_refusal(const Spooler& spooler, std::string_view printer,
                         SpoolerErrorNumber number) {
  return printer_message("Could not open the printer \"", printer, "\" ", spooler, number);
}

Result<void> check_printer(Spooler& spooler, std::string_view printer) {
  auto opened = spooler.open_printer(printer);
  if (!opened) return fail(open_refusal(spooler, printer, opened.error()));
  (*opened)->close();
  return {};
}

Result<void> print_raw(Spooler& spooler, std::string_view printer,
                       std::span<const std::uint8_t> data, std::string_view title) {
  return print_raw_job(spooler, printer, data, bill_job_name(title)).result;
}

std::string bill_job_name(std::string_view title) {
  // Characters that would move, hide or break the text where it is shown: controls, line and
  // paragraph separators, bidirectional and zero-width formatting.
  const auto hidden = [](char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF;
  };
  std::string name;
  std::size_t kept_before_space = 0;  // length without trailing white space
  for (std::size_t offset = 0; offset < title.size();) {
    const text::Utf8Step step = text::decode_utf8_step(title, offset);
    offset += step.length;
    const char32_t cp = step.valid ? step.code_point : 0xFFFD;
    if (hidden(cp)) continue;
    const bool space = is_white_space(cp);
    if (space && name.empty()) continue;
    std::string encoded;
    text::append_utf8(encoded, cp);
    if (name.size() + encoded.size() > kMaxBillTitleBytes) break;
    name += encoded;
    if (!space) kept_before_space = name.size();
  }
  name.resize(kept_before_space);
  if (name.empty()) return std::string(kDocumentName);
  return name;
}

RawPrintOutcome print_raw_job(Spooler& spooler, std::string_view printer,
                              std::span<const std::uint8_t> data, std::string_view job_name) {
  if (is_blank(printer)) return {fail(std::string(kNoPrinterChosen)), std::nullopt};
  if (data.empty() || data.size() > kMaxBillBytes) {
    return {fail("Nothing sensible to print"), std::nullopt};
  }

  auto opened = spooler.open_printer(printer);
  if (!opened) return {fail(open_refusal(spooler, printer, opened.error())), std::nullopt};
  PrinterHandle& handle = **opened;

  if (auto started = handle.start_document(job_name.empty() ? kDocumentName : job_name, kDataType);
      !started) {
    std::string message = printer_message("The printer \"", printer, "\" did not accept the bill ",
                                          spooler, started.error());
    handle.close();
    return {fail(std::move(message)), std::nullopt};
  }
  const std::optional<JobNumber> job = handle.job_number();

  // The first failure is the call's result; every later step still runs.
  std::optional<std::string> failure;
  const auto not_accepted = [&](SpoolerErrorNumber number) {
    if (!failure) {
      failure = printer_message("The printer \"", printer, "\" did not accept the bill ", spooler,
                                number);
    }
  };
  if (auto page = handle.start_page(); page) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const PrinterHandle::WriteOutcome outcome = handle.write(data.subspan(sent));
      if (!outcome.ok || outcome.written == 0) {
        failure = "Printing stopped part way " + error_suffix(spooler, outcome.error_number);
        break;
      }
      sent += outcome.written;
    }
    // The spooler may take the bytes, and decide on them, only here.
    if (auto ended = handle.end_page(); !ended) not_accepted(ended.error());
  } else {
    // The document was started but no page took the bill: nothing was printed, so this must
    // not read as success.
    not_accepted(page.error());
  }

  // Ended normally, never aborted: bytes already written stay in the job. A spooler that
  // refuses the job at its end has not queued the bill.
  if (auto ended = handle.end_document(); !ended) not_accepted(ended.error());
  handle.close();
  if (failure) return {fail(std::move(*failure)), job};
  return {{}, job};
}

}  // namespace tamsel::print
