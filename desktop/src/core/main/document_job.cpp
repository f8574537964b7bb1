/*
 * Turns print_document's arguments into a checked shell::DocumentJob, and runs one job through a
 * document printer while the caller waits for it to end. decode_print_document_arguments first
 * lets ipc::decode_arguments take the required `url` and `printer`, then parses the same body
 * again with simdjson to read the optional keys. Each optional key goes through its own helper,
 * whose reason is built from describe and wrapped by invalid. Only after that are the address, the
 * printer and the margins against the paper checked. DocumentLane::print blocks on a condition
 * variable until the printer's callback fills a shared outcome slot or close() sets closed_.
 */
#include "core/main/document_job.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "core/ipc/arguments.hpp"
#include "core/json/json_writer.hpp"
#include "core/log/support_log.hpp"
#include "core/navigation/recovery_page.hpp"
#include "core/print/printing.hpp"
#include "core/text/concat.hpp"
#include "core/text/utf8.hpp"
#include "core/url/url.hpp"

namespace tamsel::app {
namespace {

namespace dom = simdjson::dom;

// Longest piece of a received value quoted back in a reason.
constexpr std::size_t kMaxQuotedBytes = 64;

// "10", "215.9": a length as the reasons write it.
std::string mm(double value) {
  // Shortest round-trip form, so 215.9 prints as "215.9" and 10 as "10"; the longest such form of
  // a double fits easily in 32 bytes.
  std::array<char, 32> text{};
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
  return {text.data(), written.ptr};
}

// For example, invalid("copies", "x") gives "invalid args `copies` for command `print_document`:
// x".
std::string invalid(std::string_view key, std::string_view reason) {
  return text::concat("invalid args `", key, "` for command `", kPrintDocument, "`: ", reason);
}

// "integer `5`", "string \"x\"", "map": the received value as the reasons describe it.
std::string describe(dom::element element) {
  switch (element.type()) {
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
      return text::concat("integer `", simdjson::minify(element), "`");
    case dom::element_type::DOUBLE:
      return text::concat("floating point `", simdjson::minify(element), "`");
    case dom::element_type::STRING: {
      // A string is cut by utf8_head to at most kMaxQuotedBytes, then quoted as a JSON string
      // literal, so a long value cannot swell the reason.
      const auto shown =
          tamsel::text::utf8_head(element.get_string().value_unsafe(), kMaxQuotedBytes);
      return "string " + json::string_literal(shown.text);
    }
    case dom::element_type::BOOL:
      return text::concat("boolean `", simdjson::minify(element), "`");
    case dom::element_type::ARRAY:
      return "sequence";
    case dom::element_type::OBJECT:
      return "map";
    case dom::element_type::NULL_VALUE:
      break;
  }
  // Reached only by NULL_VALUE, since every other type returns inside the switch.
  return "null";
}

std::optional<double> number_of(dom::element element) {
  double value = 0;
  // simdjson's get_double also accepts integer elements, so a length of 10 is taken as 10.0;
  // strings, booleans, arrays and objects fail here.
  if (element.get_double().get(value)) return std::nullopt;
  // A non-finite value counts as not a number, so it gets the "invalid type" reason.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// A length in millimetres within [low, high], or the reason.
Result<double> millimetres(dom::element element, double low, double high) {
  const auto value = number_of(element);
  const auto wanted = text::concat("a number of millimetres from ", mm(low), " to ", mm(high));
  // Wrong kind gives "invalid type", a number out of range gives "invalid value": millimetres(5,
  // 10, 2000) returns "invalid value: integer `5`, expected a number of millimetres from 10 to
  // 2000".
  if (!value) return fail(text::concat("invalid type: ", describe(element), ", expected ", wanted));
  if (*value < low || *value > high) {
    return fail(text::concat("invalid value: ", describe(element), ", expected ", wanted));
  }
  return *value;
}

Result<int> copies_of(dom::element element) {
  constexpr std::string_view kWanted = "a whole number of copies from 1 to 99";
  std::int64_t count = 0;
  // get_int64 fails on any floating-point element, so 2.0 and 2.5 are type errors rather than
  // being rounded.
  if (element.get_int64().get(count)) {
    return fail(text::concat("invalid type: ", describe(element), ", expected ", kWanted));
  }
  if (count < 1 || count > kMaxDocumentCopies) {
    return fail(text::concat("invalid value: ", describe(element), ", expected ", kWanted));
  }
  return static_cast<int>(count);
}

Result<shell::PaperSize> paper_of(dom::element element) {
  constexpr std::string_view kWanted =
      R"("A4", "A5", "Letter", "roll-62mm", "roll-80mm" or {width_mm, height_mm})";
  std::string_view name;
  // A string is looked up by exact bytes in named_paper, so "a4" is an invalid value, not A4.
  if (!element.get_string().get(name)) {
    auto paper = named_paper(name);
    if (!paper)
      return fail(text::concat("invalid value: ", describe(element), ", expected ", kWanted));
    return std::move(*paper);
  }
  dom::object object;
  if (element.get_object().get(object)) {
    return fail(text::concat("invalid type: ", describe(element), ", expected ", kWanted));
  }
  // A custom size needs both keys, each from kMinPaperSideMm to kMaxPaperSideMm; other keys in the
  // object are ignored, and a side's reason is prefixed with its key, such as "width_mm: invalid
  // value: ...".
  shell::PaperSize paper{"custom", 0, 0};
  for (const auto& [key, side] :
       {std::pair{"width_mm", &paper.width_mm}, std::pair{"height_mm", &paper.height_mm}}) {
    dom::element value;
    if (object.at_key(key).get(value)) {
      return fail(text::concat("paper size missing required key ", key));
    }
    auto length = millimetres(value, kMinPaperSideMm, kMaxPaperSideMm);
    if (!length) return fail(text::concat(key, ": ", length.error()));
    *side = *length;
  }
  return paper;
}

Result<shell::PageOrientation> orientation_of(dom::element element) {
  constexpr std::string_view kWanted = R"("portrait" or "landscape")";
  std::string_view word;
  if (element.get_string().get(word)) {
    return fail(text::concat("invalid type: ", describe(element), ", expected ", kWanted));
  }
  if (word == "portrait") return shell::PageOrientation::kPortrait;
  if (word == "landscape") return shell::PageOrientation::kLandscape;
  return fail(text::concat("invalid value: ", describe(element), ", expected ", kWanted));
}

Result<shell::PageMargins> margins_of(dom::element element) {
  // A bare number sets all four sides to it; an object sets only the sides it names, and the rest
  // stay at 0.
  if (number_of(element)) {
    auto all = millimetres(element, 0, kMaxMarginMm);
    if (!all) return std::unexpected(std::move(all.error()));
    return shell::PageMargins{*all, *all, *all, *all};
  }
  dom::object object;
  if (element.get_object().get(object)) {
    return fail(text::concat("invalid type: ", describe(element),
                             ", expected a number of millimetres or {top, right, bottom, left}"));
  }
  shell::PageMargins margins;
  for (const auto& [key, side] :
       {std::pair{"top", &margins.top_mm}, std::pair{"right", &margins.right_mm},
        std::pair{"bottom", &margins.bottom_mm}, std::pair{"left", &margins.left_mm}}) {
    dom::element value;
    if (object.at_key(key).get(value)) continue;  // a side not given has no margin
    auto length = millimetres(value, 0, kMaxMarginMm);
    if (!length) return fail(text::concat(key, ": ", length.error()));
    *side = *length;
  }
  return margins;
}

}  // namespace

std::string document_refusal(std::string_view reason) {
  return text::concat("Command ", kPrintDocument, " refused: ", reason);
}

std::optional<shell::PaperSize> named_paper(std::string_view name) {
  // Rolls are continuous: a 62 mm roll is cut as a 100 mm label, an 80 mm roll as a slip of
  // A4's length; a page that needs another length names it in millimetres.
  static const std::array<shell::PaperSize, 5> kPapers = {{
      {"A4", 210, 297},
      {"A5", 148, 210},
      {"Letter", 215.9, 279.4},
      {"roll-62mm", 62, 100},
      {"roll-80mm", 80, 297},
  }};
  for (const auto& paper : kPapers) {
    // Names compare byte for byte; the first match is returned as a copy.
    if (paper.name == name) return paper;
  }
  return std::nullopt;
}

Result<shell::DocumentJob> decode_print_document_arguments(ipc::PayloadKind kind, std::string& body,
                                                           std::string_view server_host) {
  static constexpr ipc::Parameter kRequired[] = {
      {"url", ipc::ArgumentType::kString, 0},
      {"printer", ipc::ArgumentType::kString, 0},
  };
  auto values = ipc::decode_arguments(kPrintDocument, kind, body, kRequired);
  if (!values) return std::unexpected(std::move(values.error()));
  shell::DocumentJob job;
  job.address = std::get<std::string>(std::move((*values)[0]));
  job.printer = std::get<std::string>(std::move((*values)[1]));
  // "A4" is in kPapers, so this lookup always yields a value; it is the paper when the page names
  // none.
  job.paper = *named_paper("A4");

  // The required keys decoded, so the body is a JSON object.
  dom::parser parser;
  dom::object arguments;
  // If this second parse fails, the reason is reported under `url`, the first required key.
  if (parser.parse(body.data(), body.size()).get_object().get(arguments)) {
    return fail(invalid("url", "the arguments are not a JSON object"));
  }
  dom::element value;
  // Each optional key is read only when present, so an absent one keeps its default (1 copy, A4,
  // portrait, no margins). The keys are checked in the order copies, paper, orientation,
  // margins_mm, and only the first failing one is reported.
  if (!arguments.at_key("copies").get(value)) {
    auto copies = copies_of(value);
    if (!copies) return fail(invalid("copies", copies.error()));
    job.copies = *copies;
  }
  if (!arguments.at_key("paper").get(value)) {
    auto paper = paper_of(value);
    if (!paper) return fail(invalid("paper", paper.error()));
    job.paper = std::move(*paper);
  }
  if (!arguments.at_key("orientation").get(value)) {
    auto orientation = orientation_of(value);
    if (!orientation) return fail(invalid("orientation", orientation.error()));
    job.orientation = *orientation;
  }
  if (!arguments.at_key("margins_mm").get(value)) {
    auto margins = margins_of(value);
    if (!margins) return fail(invalid("margins_mm", margins.error()));
    job.margins = *margins;
  }

  // Nothing loads that the window would not show itself.
  const nav::NavigationConstants constants{
      .local_asset_scheme = {}, .local_asset_host = {}, .server_host = server_host};
  const auto address = url::Url::parse(job.address);
  // An address that does not parse is refused the same way as one off the server; the refusal
  // quotes it through log::address_for_log.
  if (!address || !nav::is_server_address(*address, constants)) {
    return fail(
        document_refusal(text::concat("only the server's own https pages can be printed, not ",
                                      log::address_for_log(job.address))));
  }
  // The job keeps the parser's normalised href, not the text the page sent.
  job.address = address->href();
  // Checked after the address, so a bad address is reported even when the printer is blank too.
  if (print::is_blank(job.printer)) return fail(std::string(print::kNoPrinterChosen));
  if (job.margins) {
    const bool landscape = job.orientation == shell::PageOrientation::kLandscape;
    // Orientation swaps the sides. A roll-62mm sheet in landscape has 100 mm across and 62 mm
    // down, so top 30 with bottom 25 leaves 7 mm and is refused.
    const double across = landscape ? job.paper.height_mm : job.paper.width_mm;
    const double down = landscape ? job.paper.width_mm : job.paper.height_mm;
    if (across - job.margins->left_mm - job.margins->right_mm < kMinPrintableSideMm ||
        down - job.margins->top_mm - job.margins->bottom_mm < kMinPrintableSideMm) {
      return fail(
          document_refusal(text::concat("the margins leave less than ", mm(kMinPrintableSideMm),
                                        " mm of the paper to print on")));
    }
  }
  return job;
}

Result<shell::DocumentPrinted> DocumentLane::print(shell::DocumentPrinter& printer,
                                                   shell::DocumentJob job) {
  // The printer may end the job after this returned (abandoned), so the outcome's slot is
  // shared with its callback.
  auto outcome = std::make_shared<std::optional<Result<shell::DocumentPrinted>>>();
  {
    const std::lock_guard lock(mutex_);
    // A lane already closed refuses before the printer sees the job.
    if (closed_) return fail(std::string(kDocumentAbandoned));
  }
  // mutex_ is not held here, so a printer that calls done on this thread before print returns can
  // lock it without deadlocking.
  printer.print(std::move(job),
                [lane = shared_from_this(), outcome](Result<shell::DocumentPrinted> printed) {
                  {
                    const std::lock_guard lock(lane->mutex_);
                    *outcome = std::move(printed);
                  }
                  lane->changed_.notify_all();
                });
  std::unique_lock lock(mutex_);
  // The predicate is checked before waiting, so an outcome set before this point is seen without
  // any notification.
  changed_.wait(lock, [&] { return closed_ || outcome->has_value(); });
  // When the outcome and closed_ are both set, the printer's result wins over the abandonment.
  if (outcome->has_value()) return std::move(**outcome);
  return fail(std::string(kDocumentAbandoned));
}

void DocumentLane::close() {
  {
    const std::lock_guard lock(mutex_);
    // Holding the lock while setting closed_ means a waiter cannot check it and then miss the
    // notification.
    closed_ = true;
  }
  // A callback arriving after this still writes to its shared outcome slot, but nothing reads it.
  changed_.notify_all();
}

}  // namespace tamsel::app
