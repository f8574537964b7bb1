#include "platform/windows/win_spooler.hpp"

// clang-format off
#include <windows.h>
#include <winspool.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/windows/wide_text.hpp"

namespace tamsel::print {
namespace {

// Local printers and the user's printer connections.
constexpr DWORD kEnumFlags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
static_assert(kEnumFlags == 6);
constexpr DWORD kLevel = 4;
// The level-4 records lie at this stride at the start of the buffer on 64-bit Windows.
static_assert(sizeof(PRINTER_INFO_4W) == 24);

class WinPrinterHandle final : public PrinterHandle {
 public:
  explicit WinPrinterHandle(HANDLE handle) : handle_(handle) {}

  std::expected<void, SpoolerErrorNumber> start_document(std::string_view document_name,
                                                         std::string_view data_type) override {
    std::wstring name = windows::to_wide(document_name);
    std::wstring type = windows::to_wide(data_type);
    DOC_INFO_1W document{};
    document.pDocName = name.data();
    document.pOutputFile = nullptr;
    document.pDatatype = type.data();
    if (StartDocPrinterW(handle_, 1, reinterpret_cast<LPBYTE>(&document)) == 0) {
      return std::unexpected(GetLastError());
    }
    return {};
  }

  std::expected<void, SpoolerErrorNumber> start_page() override {
    if (!StartPagePrinter(handle_)) return std::unexpected(GetLastError());
    return {};
  }

  WriteOutcome write(std::span<const std::uint8_t> bytes) override {
    // One call offers at most a DWORD's worth; the caller offers the rest next time.
    const auto offered =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
    DWORD written = 0;
    const BOOL ok =
        WritePrinter(handle_, const_cast<std::uint8_t*>(bytes.data()), offered, &written);
    WriteOutcome outcome;
    if (!ok || written == 0) outcome.error_number = GetLastError();
    outcome.ok = ok != FALSE;
    outcome.written = written;
    return outcome;
  }

  // A raw page end adds nothing to the spool file: its result says nothing about the bill.
  std::expected<void, SpoolerErrorNumber> end_page() override {
    EndPagePrinter(handle_);
    return {};
  }

  // Ending the document hands the job to the queue; a queue that refuses it fails here (wine's
  // spooler, for one, reports a queue that rejects jobs only now), and the bill is not queued.
  std::expected<void, SpoolerErrorNumber> end_document() override {
    if (!EndDocPrinter(handle_)) return std::unexpected(GetLastError());
    return {};
  }
  void close() override { ClosePrinter(handle_); }

 private:
  HANDLE handle_;
};

}  // namespace

std::string WinSpooler::default_printer_name() {
  DWORD size = 0;
  GetDefaultPrinterW(nullptr, &size);
  if (size == 0) return {};
  std::wstring name(size, L'\0');
  if (!GetDefaultPrinterW(name.data(), &size)) return {};
  return windows::from_wide(name.c_str());
}

std::size_t WinSpooler::printer_list_size() {
  DWORD needed = 0;
  DWORD returned = 0;
  // Expected to fail with 122 while reporting the size; only the size counts.
  EnumPrintersW(kEnumFlags, nullptr, kLevel, nullptr, 0, &needed, &returned);
  return needed;
}

std::expected<std::vector<std::string>, SpoolerErrorNumber> WinSpooler::fetch_printer_list(
    std::size_t size) {
  // 8-byte units give the records their natural alignment and start out zeroed.
  std::vector<std::uint64_t> buffer((size + 7) / 8, 0);
  DWORD needed = 0;
  DWORD returned = 0;
  if (!EnumPrintersW(kEnumFlags, nullptr, kLevel, reinterpret_cast<LPBYTE>(buffer.data()),
                     static_cast<DWORD>(size), &needed, &returned)) {
    return std::unexpected(GetLastError());
  }
  const auto* records = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
  std::vector<std::string> names;
  names.reserve(returned);
  for (DWORD i = 0; i < returned; ++i) {
    names.push_back(windows::from_wide(records[i].pPrinterName));
  }
  return names;
}

std::expected<std::unique_ptr<PrinterHandle>, SpoolerErrorNumber> WinSpooler::open_printer(
    std::string_view printer_name) {
  std::wstring name = windows::to_wide(printer_name);
  // The spooler reads up to the first zero unit: a name holding U+0000 would open a different
  // printer than the one named, so it names no printer at all.
  if (name.find(L'\0') != std::wstring::npos) return std::unexpected(ERROR_INVALID_PRINTER_NAME);
  HANDLE handle = nullptr;
  if (!OpenPrinterW(name.data(), &handle, nullptr)) return std::unexpected(GetLastError());
  return std::make_unique<WinPrinterHandle>(handle);
}

}  // namespace tamsel::print
