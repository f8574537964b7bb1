// WinSpooler against wine's spooler, which maps the queues of the private CUPS scheduler that
// the driver script starts: "Receipt-A" (the default), "Kassé-Drucker", "收据" and "Refusing"
// (a queue that rejects jobs).
//
// Usage: win_spooler_test <file the sent bill is copied to, for the driver to compare>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "check.hpp"
#include "core/print/printer_status.hpp"
#include "core/print/printer_watch.hpp"
#include "core/print/printing.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win_printer_changes.hpp"
#include "platform/windows/win_spooler.hpp"

namespace {

using tamsel::wintest::Checks;
using tamsel::wintest::visible;

const std::string kDefaultPrinter = "Receipt-A";
const std::set<std::string> kPrinters = {"Receipt-A", "Kass\xc3\xa9-Drucker",
                                         "\xe6\x94\xb6\xe6\x8d\xae", "Refusing"};

void check_listing(Checks& checks) {
  tamsel::print::WinSpooler spooler;
  checks.equal(visible(spooler.default_printer_name()), visible(kDefaultPrinter),
               "default printer");

  const std::size_t size = spooler.printer_list_size();
  checks.expect(size > 0, "the size query reports the bytes the listing needs");
  const auto names = spooler.fetch_printer_list(size);
  if (!checks.expect(names.has_value(), "fetch with the reported size")) return;
  checks.expect(std::set<std::string>(names->begin(), names->end()) == kPrinters,
                "the scheduler's queues, non-ASCII names intact");
  checks.equal(names->size(), kPrinters.size(), "each queue once");

  const auto too_small = spooler.fetch_printer_list(size - 1);
  checks.expect(!too_small && too_small.error() == ERROR_INSUFFICIENT_BUFFER,
                "a buffer one byte short fails with 122");

  const auto json = tamsel::print::list_printers(spooler);
  if (!checks.expect(json.has_value(), "list_printers succeeds")) return;
  checks.expect(json->find(R"({"name":"Receipt-A","is_default":true})") != std::string::npos,
                "the default is marked: " + visible(*json));
  checks.expect(json->find("{\"name\":\"\xe6\x94\xb6\xe6\x8d\xae\",\"is_default\":false}") !=
                    std::string::npos,
                "a CJK name arrives as UTF-8: " + visible(*json));
}

std::vector<std::uint8_t> million_byte_bill() {
  // Every byte value, in an order no spooler stage would produce by itself.
  std::vector<std::uint8_t> bill(tamsel::print::kMaxBillBytes);
  std::mt19937 generator(20261213);
  for (auto& byte : bill) byte = static_cast<std::uint8_t>(generator());
  bill[0] = 0x00;
  bill[1] = 0xff;
  return bill;
}

void check_printing(Checks& checks, const std::wstring& copy_path) {
  tamsel::print::WinSpooler spooler;
  const auto bill = million_byte_bill();
  std::ofstream copy(std::filesystem::path(copy_path), std::ios::binary);
  copy.write(reinterpret_cast<const char*>(bill.data()), static_cast<std::streamsize>(bill.size()));
  copy.close();
  checks.expect(copy.good(), "the copy of the bill is written");

  const auto [printed, job] = tamsel::print::print_raw_job(spooler, kDefaultPrinter, bill);
  checks.expect(printed.has_value(),
                "a 1,000,000-byte bill is accepted: " + (printed ? "" : printed.error()));
  // StartDocPrinterW's job id comes back for the status and the support log.
  checks.expect(job.has_value() && *job != 0, "the spooler's job number is known");
  if (job) {
    const auto end = spooler.job_end(kDefaultPrinter, *job);
    // wine's GetJobW is a stub that fails without an error number: the job cannot be followed.
    checks.expect(end.has_value() || end.error() == tamsel::print::kNotSupported,
                  "GetJobW answers for the job, says it is gone, or cannot tell");
  }
}

// printer_status and clear_print_jobs as far as wine's spooler answers them: GetPrinterW level
// 2 works on its queues; its EnumJobsW is a stub (wine hands each job to CUPS as it ends and
// keeps no queue of its own), so no job is listed and none cleared.
void check_status(Checks& checks) {
  tamsel::print::WinSpooler spooler;
  const auto status = tamsel::print::printer_status(spooler, kDefaultPrinter);
  if (checks.expect(status.has_value(), "printer_status of the default printer: " +
                                            visible(status ? *status : status.error()))) {
    checks.expect(status->starts_with(R"({"state":")") &&
                      status->find(R"("jobs_waiting":)") != std::string::npos,
                  "a status answer: " + visible(*status));
  }
  if (status) std::printf("printer_status under wine: %s\n", status->c_str());
  const auto cleared = tamsel::print::clear_print_jobs(spooler, kDefaultPrinter);
  checks.expect(cleared.has_value(), "clear_print_jobs of the default printer: " +
                                         visible(cleared ? *cleared : cleared.error()));

  const std::vector<std::uint8_t> bill = {0x1b, 0x40, 'o', 'k', '\n'};
  for (const std::string printer : {"No such printer", " Receipt-A"}) {
    const auto printed = tamsel::print::print_raw(spooler, printer, bill);
    const auto asked = tamsel::print::printer_status(spooler, printer);
    const auto removed = tamsel::print::clear_print_jobs(spooler, printer);
    checks.expect(!printed && !asked && asked.error() == printed.error(),
                  "printer_status refuses " + visible(printer) +
                      " as print_raw does: " + visible(asked ? *asked : asked.error()));
    checks.expect(!printed && !removed && removed.error() == printed.error(),
                  "clear_print_jobs refuses " + visible(printer) + " as print_raw does");
  }
}

// printer_events on winspool: FindFirstPrinterChangeNotification where the spooler offers it
// (wine's is a stub: watch() says no and the watch asks the spooler itself while a page waits);
// either way a waiting page is answered.
void check_events(Checks& checks) {
  tamsel::print::WinSpooler spooler;
  tamsel::print::WinPrinterChanges changes;
  tamsel::print::PrinterWatch watch(spooler, &changes);
  std::promise<tamsel::Result<std::string>> first;
  watch.wait(kDefaultPrinter, std::nullopt, std::chrono::seconds(5),
             [&first](tamsel::Result<std::string> answer) { first.set_value(std::move(answer)); });
  auto answered = first.get_future();
  if (!checks.expect(answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready,
                     "printer_events answers at once without `after`")) {
    return;
  }
  const auto answer = answered.get();
  checks.expect(
      answer && answer->starts_with(R"({"printer":"Receipt-A","next":0,)") &&
          answer->find(R"("status":{"state":")") != std::string::npos,
      "the printer's state with no events: " + visible(answer ? *answer : answer.error()));
}

void check_unknown_printers(Checks& checks) {
  tamsel::print::WinSpooler spooler;
  const std::vector<std::uint8_t> bill = {0x1b, 0x40, 'o', 'k', '\n'};
  struct Case {
    std::string printer;
    std::string message;
  };
  const Case cases[] = {
      {"No such printer", R"(Could not open the printer "No such printer" (Windows error 1801))"},
      {" Receipt-A", R"(Could not open the printer " Receipt-A" (Windows error 1801))"},
      {"Receipt-A ", R"(Could not open the printer "Receipt-A " (Windows error 1801))"},
      {std::string("Receipt-A\0x", 11), "Could not open the printer \"Receipt-A" +
                                            std::string(1, '\0') + "x\" (Windows error 1801)"},
  };
  for (const auto& [printer, message] : cases) {
    const auto printed = tamsel::print::print_raw(spooler, printer, bill);
    checks.expect(!printed && printed.error() == message,
                  "unknown printer " + visible(printer) + ": " +
                      visible(printed ? "success" : printed.error()));
  }
}

void check_refusing_queue(Checks& checks) {
  // The spooler takes the job and refuses it only as the document ends: the bill is not queued.
  tamsel::print::WinSpooler spooler;
  const std::vector<std::uint8_t> bill = {0x1b, 0x40, 'n', 'o', '\n'};
  const auto printed = tamsel::print::print_raw(spooler, "Refusing", bill);
  checks.equal(visible(printed ? "success" : printed.error()),
               visible(R"(The printer "Refusing" did not accept the bill (Windows error 6))"),
               "a queue that rejects jobs");
}

void check_wide_text(Checks& checks) {
  using tamsel::windows::from_wide;
  using tamsel::windows::to_wide;
  struct Case {
    std::wstring wide;
    std::string utf8;
  };
  const Case cases[] = {
      {L"Kass\u00e9-Drucker", "Kass\xc3\xa9-Drucker"},
      {L"\u6536\u636e", "\xe6\x94\xb6\xe6\x8d\xae"},
      {L"\U0001F9FE bills", "\xf0\x9f\xa7\xbe bills"},  // a surrogate pair
  };
  for (const auto& [wide, utf8] : cases) {
    checks.equal(visible(from_wide(wide)), visible(utf8), "UTF-16 -> UTF-8");
    checks.expect(to_wide(utf8) == wide, "UTF-8 -> UTF-16 of " + visible(utf8));
  }
  const wchar_t lone_high[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  const wchar_t lone_low[] = {static_cast<wchar_t>(0xDC00), 0};
  checks.equal(visible(from_wide(lone_high)),
               visible("a\xef\xbf\xbd"
                       "b"),
               "unpaired high surrogate -> U+FFFD");
  checks.equal(visible(from_wide(lone_low)), visible("\xef\xbf\xbd"),
               "unpaired low surrogate -> U+FFFD");
  checks.equal(visible(from_wide(static_cast<const wchar_t*>(nullptr))), visible(""),
               "a null name is the empty text");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Checks checks;
  if (argc != 2) {
    checks.expect(false, "usage: win_spooler_test <bill copy path>");
    return checks.finish("win_spooler_test");
  }
  check_wide_text(checks);
  check_listing(checks);
  check_unknown_printers(checks);
  check_refusing_queue(checks);
  check_printing(checks, argv[1]);
  check_status(checks);
  check_events(checks);
  return checks.finish("win_spooler_test");
}
