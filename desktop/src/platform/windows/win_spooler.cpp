#include "platform/windows/win_spooler.hpp"

// clang-format off
#include <windows.h>
#include <winspool.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/print/printer_status.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win_pdf_pages.hpp"

namespace tamsel::print {
namespace {

// Local printers and the user's printer connections.
constexpr DWORD kEnumFlags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
static_assert(kEnumFlags == 6);
constexpr DWORD kLevel = 4;
// The level-4 records lie at this stride at the start of the buffer on 64-bit Windows.
static_assert(sizeof(PRINTER_INFO_4W) == 24);

// The core's tables name winspool's bits by value.
static_assert(winspool_status::kPaperOut == PRINTER_STATUS_PAPER_OUT);
static_assert(winspool_status::kOffline == PRINTER_STATUS_OFFLINE);
static_assert(winspool_status::kDoorOpen == PRINTER_STATUS_DOOR_OPEN);
static_assert(winspool_status::kServerUnknown == PRINTER_STATUS_SERVER_UNKNOWN);
static_assert(winspool_status::kPowerSave == PRINTER_STATUS_POWER_SAVE);
static_assert(winspool_status::kAttributeWorkOffline == PRINTER_ATTRIBUTE_WORK_OFFLINE);
static_assert(winspool_job_status::kOffline == JOB_STATUS_OFFLINE);
static_assert(winspool_job_status::kPaperOut == JOB_STATUS_PAPEROUT);
static_assert(winspool_job_status::kComplete == JOB_STATUS_COMPLETE);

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
    const DWORD job = StartDocPrinterW(handle_, 1, reinterpret_cast<LPBYTE>(&document));
    if (job == 0) return std::unexpected(GetLastError());
    job_ = job;
    return {};
  }

  std::optional<JobNumber> job_number() const override {
    if (job_ == 0) return std::nullopt;
    return job_;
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
  DWORD job_ = 0;
};

struct PrinterCloser {
  void operator()(HANDLE handle) const { ClosePrinter(handle); }
};
using OpenedPrinter = std::unique_ptr<void, PrinterCloser>;

std::expected<OpenedPrinter, SpoolerErrorNumber> open_for_queries(std::string_view printer_name) {
  std::wstring name = windows::to_wide(printer_name);
  if (name.find(L'\0') != std::wstring::npos) return std::unexpected(ERROR_INVALID_PRINTER_NAME);
  HANDLE handle = nullptr;
  if (!OpenPrinterW(name.data(), &handle, nullptr)) return std::unexpected(GetLastError());
  return OpenedPrinter(handle);
}

// A call that failed without saying why (GetLastError 0): wine's EnumJobsW and GetJobW are such
// stubs, and its spooler keeps no job list of its own.
constexpr SpoolerErrorNumber kNoReason = 0;

// Calls `fill(buffer, size, &needed)` until the buffer is large enough (the spooler's lists
// can grow between the size query and the fetch). The error is cleared before each call, so a
// failure that sets none reads as kNoReason, not as an earlier call's error.
template <class Fill>
std::expected<std::vector<std::uint64_t>, SpoolerErrorNumber> fetch_sized(Fill fill) {
  DWORD needed = 0;
  SetLastError(ERROR_SUCCESS);
  if (!fill(nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    // Nothing to fetch (an empty list succeeds at once) or a real failure.
    if (GetLastError() != ERROR_SUCCESS || needed == 0) {
      return std::unexpected(static_cast<SpoolerErrorNumber>(GetLastError()));
    }
  }
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::vector<std::uint64_t> buffer((needed + 7) / 8 + 1, 0);
    const DWORD size = static_cast<DWORD>(buffer.size() * 8);
    SetLastError(ERROR_SUCCESS);
    if (fill(reinterpret_cast<LPBYTE>(buffer.data()), size, &needed)) return buffer;
    const DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) return std::unexpected(error);
  }
  return std::unexpected(static_cast<SpoolerErrorNumber>(ERROR_INSUFFICIENT_BUFFER));
}

struct UserJob {
  DWORD id = 0;
  DWORD status = 0;
  SYSTEMTIME submitted{};
  std::string document;  // the job's name: a bill's title
};

std::wstring current_user() {
  wchar_t name[257] = {};
  DWORD size = 257;
  if (!GetUserNameW(name, &size)) return {};
  return name;
}

// The names the spooler may give this computer: its NetBIOS name, its DNS host name and its
// fully qualified DNS name.
std::vector<std::wstring> computer_names() {
  std::vector<std::wstring> names;
  for (const COMPUTER_NAME_FORMAT format :
       {ComputerNamePhysicalNetBIOS, ComputerNamePhysicalDnsHostname,
        ComputerNamePhysicalDnsFullyQualified}) {
    DWORD size = 0;
    GetComputerNameExW(format, nullptr, &size);
    if (size == 0) continue;
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(format, name.data(), &size)) continue;
    name.resize(size);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

struct ListedJobs {
  std::vector<std::uint64_t> buffer;  // holds the records
  DWORD count = 0;
  const JOB_INFO_1W* records() const { return reinterpret_cast<const JOB_INFO_1W*>(buffer.data()); }
};

// Every job on the printer; a spooler without a job list (kNoReason) lists none.
std::expected<ListedJobs, SpoolerErrorNumber> list_jobs(HANDLE printer) {
  DWORD returned = 0;
  auto buffer = fetch_sized([&](LPBYTE data, DWORD size, DWORD* needed) {
    return EnumJobsW(printer, 0, 0xFFFF, 1, data, size, needed, &returned) != FALSE;
  });
  if (!buffer) return std::unexpected(buffer.error());
  return ListedJobs{std::move(*buffer), returned};
}

// This user's jobs from this computer on the printer that have not ended, in queue order.
// `all_status` gathers the status bits of every job on it, `status_text` the first status text
// a port monitor or driver set on one ("Offline", "Paper out", ...).
std::expected<std::vector<UserJob>, SpoolerErrorNumber> user_jobs(
    HANDLE printer, std::uint32_t* all_status = nullptr, std::string* status_text = nullptr) {
  auto listed = list_jobs(printer);
  // A spooler without a job list lists no jobs.
  if (!listed && listed.error() == kNoReason) return std::vector<UserJob>{};
  if (!listed) return std::unexpected(listed.error());
  const std::wstring me = current_user();
  const std::vector<std::wstring> computer = computer_names();
  const JOB_INFO_1W* jobs = listed->records();
  std::vector<UserJob> mine;
  for (DWORD i = 0; i < listed->count; ++i) {
    if (all_status != nullptr) *all_status |= jobs[i].Status;
    if (status_text != nullptr && status_text->empty() && jobs[i].pStatus != nullptr) {
      *status_text = windows::from_wide(jobs[i].pStatus);
    }
    if (!is_this_tills_job(jobs[i].pUserName, jobs[i].pMachineName, me, computer)) continue;
    if (winspool_job_end(jobs[i].Status) != JobEnd::kWaiting) continue;
    mine.push_back({jobs[i].JobId, jobs[i].Status, jobs[i].Submitted,
                    jobs[i].pDocument != nullptr ? windows::from_wide(jobs[i].pDocument) : ""});
  }
  return mine;
}

std::int64_t seconds_since(const SYSTEMTIME& utc) {
  FILETIME then{};
  FILETIME now{};
  if (!SystemTimeToFileTime(&utc, &then)) return 0;
  GetSystemTimeAsFileTime(&now);
  const auto ticks = [](const FILETIME& time) {
    return (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  return std::max<std::int64_t>(0, (ticks(now) - ticks(then)) / 10'000'000);
}

// The paper id (DC_PAPERS) of the paper the driver names `wanted` (DC_PAPERNAMES, the names
// printer_papers hands out); 0 when it names none so.
WORD paper_id(const std::wstring& printer, std::string_view wanted) {
  const int count = DeviceCapabilitiesW(printer.c_str(), nullptr, DC_PAPERS, nullptr, nullptr);
  if (count <= 0) return 0;
  constexpr std::size_t kNameUnits = 64;
  std::vector<WORD> ids(static_cast<std::size_t>(count));
  std::vector<wchar_t> names(static_cast<std::size_t>(count) * kNameUnits + 1, L'\0');
  const int listed = DeviceCapabilitiesW(printer.c_str(), nullptr, DC_PAPERS,
                                         reinterpret_cast<LPWSTR>(ids.data()), nullptr);
  const int named =
      DeviceCapabilitiesW(printer.c_str(), nullptr, DC_PAPERNAMES, names.data(), nullptr);
  for (int i = 0; i < std::min({count, listed, named}); ++i) {
    const wchar_t* text = names.data() + static_cast<std::size_t>(i) * kNameUnits;
    if (windows::from_wide(std::wstring_view(text, wcsnlen(text, kNameUnits))) == wanted) {
      return ids[static_cast<std::size_t>(i)];
    }
  }
  return 0;
}

struct DeviceContextDeleter {
  void operator()(HDC context) const { DeleteDC(context); }
};
using DeviceContext = std::unique_ptr<std::remove_pointer_t<HDC>, DeviceContextDeleter>;

// The error a GDI call left; a GDI call may fail without setting one.
SpoolerErrorNumber gdi_error(SpoolerErrorNumber otherwise) {
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? static_cast<SpoolerErrorNumber>(error) : otherwise;
}

// Pages are drawn at the printer's resolution up to this: a bill's text is sharp at 300 dpi, and
// an A4 page at 300 dpi is 26 MB in the spool file where 600 dpi would be 105 MB.
constexpr int kMostDotsPerInch = 300;
// A page is drawn in bands of about this many bytes, whatever its length.
constexpr std::size_t kBandBytes = std::size_t{8} << 20;

// Draws `page` fitted to the sheet (centred, its proportions kept), turned a quarter when the
// page and the sheet lie differently (a portrait page on landscape paper).
bool print_page(HDC context, PdfPages& pages, int page) {
  // The sheet in device pixels; the device's origin is the printable area's corner.
  const int sheet_width = GetDeviceCaps(context, PHYSICALWIDTH);
  const int sheet_height = GetDeviceCaps(context, PHYSICALHEIGHT);
  const int offset_x = GetDeviceCaps(context, PHYSICALOFFSETX);
  const int offset_y = GetDeviceCaps(context, PHYSICALOFFSETY);
  const int device_dpi_x = std::max(1, GetDeviceCaps(context, LOGPIXELSX));
  const int device_dpi_y = std::max(1, GetDeviceCaps(context, LOGPIXELSY));
  if (sheet_width <= 0 || sheet_height <= 0) return false;

  PdfPages::Size shown = pages.size(page);
  if (shown.width_pt <= 0 || shown.height_pt <= 0) return false;
  const bool quarter_turn = (shown.width_pt > shown.height_pt) != (sheet_width > sheet_height);
  if (quarter_turn) std::swap(shown.width_pt, shown.height_pt);
  constexpr double kPointsPerInch = 72;
  const double page_width = shown.width_pt / kPointsPerInch * device_dpi_x;
  const double page_height = shown.height_pt / kPointsPerInch * device_dpi_y;
  const double scale = std::min(sheet_width / page_width, sheet_height / page_height);
  const double width = page_width * scale;
  const double height = page_height * scale;
  const double left = (sheet_width - width) / 2 - offset_x;
  const double top = (sheet_height - height) / 2 - offset_y;
  const double dpi_x = std::min(device_dpi_x, kMostDotsPerInch) * scale;
  const double dpi_y = std::min(device_dpi_y, kMostDotsPerInch) * scale;

  return pages.draw(page, dpi_x, dpi_y, quarter_turn, kBandBytes, [&](const PdfPages::Band& band) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = band.width;
    info.bmiHeader.biHeight = -band.rows;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    // The band's rows on the device, from the page's rows, so that bands meet without a gap.
    const auto row_at = [&](int row) {
      return static_cast<int>(std::lround(top + height * row / band.full_height));
    };
    const int y = row_at(band.top);
    const int rows = row_at(band.top + band.rows) - y;
    if (rows <= 0) return true;
    return StretchDIBits(context, static_cast<int>(std::lround(left)), y,
                         static_cast<int>(std::lround(width)), rows, 0, 0, band.width, band.rows,
                         band.pixels, &info, DIB_RGB_COLORS, SRCCOPY) != 0;
  });
}

}  // namespace

std::expected<JobNumber, SpoolerErrorNumber> WinSpooler::submit_document(
    std::string_view printer_name, const DocumentSubmission& document) {
  if (document.mime_type != "application/pdf") return std::unexpected(kNotSupported);
  const auto wanted = [&document] { return !document.wanted || document.wanted(); };
  constexpr SpoolerErrorNumber kNotWanted = ERROR_CANCELLED;
  auto pages = PdfPages::open(document.data);
  if (!pages) return std::unexpected(static_cast<SpoolerErrorNumber>(ERROR_INVALID_DATA));
  std::wstring name = windows::to_wide(printer_name);
  if (name.find(L'\0') != std::wstring::npos) return std::unexpected(ERROR_INVALID_PRINTER_NAME);

  // The printer's own settings, with the job's copies, paper and orientation laid over them.
  auto printer = open_for_queries(printer_name);
  if (!printer) return std::unexpected(printer.error());
  SetLastError(ERROR_SUCCESS);
  const LONG size = DocumentPropertiesW(nullptr, printer->get(), name.data(), nullptr, nullptr, 0);
  if (size <= 0) return std::unexpected(gdi_error(ERROR_INVALID_PRINTER_NAME));
  // DEVMODEW and the driver's private part after it, suitably aligned.
  std::vector<std::uint64_t> settings_buffer((static_cast<std::size_t>(size) + 7) / 8 + 1, 0);
  std::vector<std::uint64_t> asked_buffer(settings_buffer.size(), 0);
  auto* settings = reinterpret_cast<DEVMODEW*>(settings_buffer.data());
  auto* asked = reinterpret_cast<DEVMODEW*>(asked_buffer.data());
  if (DocumentPropertiesW(nullptr, printer->get(), name.data(), asked, nullptr, DM_OUT_BUFFER) !=
      IDOK) {
    return std::unexpected(gdi_error(ERROR_INVALID_PRINTER_NAME));
  }
  const int copies = std::max(document.copies, 1);
  const int page_count = (*pages)->count();
  // The driver makes the copies when it can, collated for a document of several pages; else
  // the job holds the document as many times.
  const int driver_copies = DeviceCapabilitiesW(name.c_str(), nullptr, DC_COPIES, nullptr, asked);
  const bool driver_collates =
      DeviceCapabilitiesW(name.c_str(), nullptr, DC_COLLATE, nullptr, asked) == 1;
  const bool copies_by_driver =
      copies > 1 && driver_copies >= copies && (page_count == 1 || driver_collates);
  asked->dmFields |= DM_COPIES | DM_ORIENTATION;
  asked->dmCopies = static_cast<short>(copies_by_driver ? copies : 1);
  if (copies_by_driver && page_count > 1) {
    asked->dmFields |= DM_COLLATE;
    asked->dmCollate = DMCOLLATE_TRUE;
  }
  asked->dmOrientation = document.landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
  constexpr double kTenthsPerMillimetre = 10;
  if (const WORD id = document.media.empty() ? 0 : paper_id(name, document.media); id != 0) {
    asked->dmFields = (asked->dmFields & ~(DM_PAPERWIDTH | DM_PAPERLENGTH)) | DM_PAPERSIZE;
    asked->dmPaperSize = static_cast<short>(id);
  } else if (!document.media.empty()) {
    return std::unexpected(static_cast<SpoolerErrorNumber>(ERROR_INVALID_PARAMETER));
  } else if (document.width_mm > 0 && document.height_mm > 0) {
    // The sizes are shorts: a paper over 3.27 m cannot be named.
    constexpr double kMostMillimetres = std::numeric_limits<short>::max() / kTenthsPerMillimetre;
    if (document.width_mm > kMostMillimetres || document.height_mm > kMostMillimetres) {
      return std::unexpected(static_cast<SpoolerErrorNumber>(ERROR_INVALID_PARAMETER));
    }
    asked->dmFields |= DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
    asked->dmPaperSize = DMPAPER_USER;
    asked->dmPaperWidth = static_cast<short>(std::lround(document.width_mm * kTenthsPerMillimetre));
    asked->dmPaperLength =
        static_cast<short>(std::lround(document.height_mm * kTenthsPerMillimetre));
  }
  // The driver merges what was asked into its settings and says what it takes.
  if (DocumentPropertiesW(nullptr, printer->get(), name.data(), settings, asked,
                          DM_IN_BUFFER | DM_OUT_BUFFER) != IDOK) {
    return std::unexpected(gdi_error(ERROR_INVALID_PARAMETER));
  }
  const int copies_in_job = copies_by_driver ? 1 : copies;

  SetLastError(ERROR_SUCCESS);
  DeviceContext context(CreateDCW(L"WINSPOOL", name.c_str(), nullptr, settings));
  if (!context) return std::unexpected(gdi_error(ERROR_INVALID_PRINTER_NAME));
  if (!wanted()) return std::unexpected(kNotWanted);
  std::wstring title = windows::to_wide(document.document_name);
  DOCINFOW info{};
  info.cbSize = sizeof(info);
  info.lpszDocName = title.c_str();
  SetLastError(ERROR_SUCCESS);
  const int job = StartDocW(context.get(), &info);
  if (job <= 0) return std::unexpected(gdi_error(ERROR_PRINT_CANCELLED));
  const auto abandon =
      [&](SpoolerErrorNumber error) -> std::expected<JobNumber, SpoolerErrorNumber> {
    AbortDoc(context.get());
    return std::unexpected(error);
  };
  for (int copy = 0; copy < copies_in_job; ++copy) {
    for (int page = 1; page <= page_count; ++page) {
      SetLastError(ERROR_SUCCESS);
      if (StartPage(context.get()) <= 0) return abandon(gdi_error(ERROR_PRINT_CANCELLED));
      if (!print_page(context.get(), **pages, page)) {
        return abandon(gdi_error(ERROR_INVALID_DATA));
      }
      if (EndPage(context.get()) <= 0) return abandon(gdi_error(ERROR_PRINT_CANCELLED));
    }
  }
  // Until the document ends, the job can be taken back.
  if (!wanted()) return abandon(kNotWanted);
  SetLastError(ERROR_SUCCESS);
  if (EndDoc(context.get()) <= 0) return abandon(gdi_error(ERROR_PRINT_CANCELLED));
  return static_cast<JobNumber>(job);
}

bool is_this_tills_job(const wchar_t* user, const wchar_t* machine, std::wstring_view me,
                       std::span<const std::wstring> computer_names) {
  if (user == nullptr || me.empty() || _wcsicmp(user, std::wstring(me).c_str()) != 0) return false;
  if (machine == nullptr) return false;
  while (*machine == L'\\') ++machine;
  if (*machine == L'\0') return false;
  return std::ranges::any_of(computer_names, [&](const std::wstring& name) {
    return !name.empty() && _wcsicmp(machine, name.c_str()) == 0;
  });
}

std::expected<PrinterPapers, SpoolerErrorNumber> WinSpooler::printer_papers(
    std::string_view printer_name) {
  const std::wstring name = windows::to_wide(printer_name);
  if (name.find(L'\0') != std::wstring::npos) return std::unexpected(ERROR_INVALID_PRINTER_NAME);
  SetLastError(ERROR_SUCCESS);
  const int count = DeviceCapabilitiesW(name.c_str(), nullptr, DC_PAPERSIZE, nullptr, nullptr);
  if (count < 0) return std::unexpected(static_cast<SpoolerErrorNumber>(GetLastError()));
  PrinterPapers papers;
  if (count == 0) return papers;
  // Sizes in tenths of a millimetre; names 64 units each, not always ended by a zero.
  constexpr std::size_t kNameUnits = 64;
  constexpr double kTenthsPerMillimetre = 10;
  std::vector<POINT> sizes(static_cast<std::size_t>(count));
  std::vector<wchar_t> names(static_cast<std::size_t>(count) * kNameUnits + 1, L'\0');
  const int sized = DeviceCapabilitiesW(name.c_str(), nullptr, DC_PAPERSIZE,
                                        reinterpret_cast<LPWSTR>(sizes.data()), nullptr);
  if (sized < 0) return std::unexpected(static_cast<SpoolerErrorNumber>(GetLastError()));
  const int named =
      DeviceCapabilitiesW(name.c_str(), nullptr, DC_PAPERNAMES, names.data(), nullptr);
  for (int i = 0; i < std::min(sized, count); ++i) {
    OfferedPaper paper;
    if (i < named) {
      const wchar_t* text = names.data() + static_cast<std::size_t>(i) * kNameUnits;
      paper.name = windows::from_wide(std::wstring_view(text, wcsnlen(text, kNameUnits)));
    }
    paper.width_mm = sizes[static_cast<std::size_t>(i)].x / kTenthsPerMillimetre;
    paper.height_mm = sizes[static_cast<std::size_t>(i)].y / kTenthsPerMillimetre;
    // A zero size is the user-defined entry, whose size comes from the range below.
    if (paper.width_mm > 0 && paper.height_mm > 0) papers.sizes.push_back(std::move(paper));
  }
  // The extents alone say nothing: drivers answer them whether or not they take custom paper.
  const int ids = DeviceCapabilitiesW(name.c_str(), nullptr, DC_PAPERS, nullptr, nullptr);
  if (ids <= 0) return papers;
  std::vector<WORD> paper_ids(static_cast<std::size_t>(ids));
  const int listed = DeviceCapabilitiesW(name.c_str(), nullptr, DC_PAPERS,
                                         reinterpret_cast<LPWSTR>(paper_ids.data()), nullptr);
  if (listed <= 0 ||
      std::ranges::find(paper_ids.begin(), paper_ids.begin() + std::min(listed, ids),
                        WORD{DMPAPER_USER}) == paper_ids.begin() + std::min(listed, ids)) {
    return papers;
  }
  // LOWORD the width, HIWORD the length, in tenths of a millimetre; -1 when the driver cannot tell.
  const int least = DeviceCapabilitiesW(name.c_str(), nullptr, DC_MINEXTENT, nullptr, nullptr);
  const int most = DeviceCapabilitiesW(name.c_str(), nullptr, DC_MAXEXTENT, nullptr, nullptr);
  if (least == -1 || most == -1) return papers;
  CustomPaperRange range;
  range.min_width_mm = LOWORD(static_cast<DWORD>(least)) / kTenthsPerMillimetre;
  range.min_height_mm = HIWORD(static_cast<DWORD>(least)) / kTenthsPerMillimetre;
  range.max_width_mm = LOWORD(static_cast<DWORD>(most)) / kTenthsPerMillimetre;
  range.max_height_mm = HIWORD(static_cast<DWORD>(most)) / kTenthsPerMillimetre;
  if (range.max_width_mm > 0 && range.max_height_mm > 0 &&
      range.min_width_mm <= range.max_width_mm && range.min_height_mm <= range.max_height_mm) {
    papers.custom.push_back(range);
  }
  return papers;
}

std::expected<std::vector<OwnJob>, SpoolerErrorNumber> WinSpooler::own_jobs(
    std::string_view printer_name) {
  auto printer = open_for_queries(printer_name);
  if (!printer) return std::unexpected(printer.error());
  auto listed = list_jobs(printer->get());
  // A spooler without a job list cannot tell which jobs are new.
  if (!listed && listed.error() == kNoReason) return std::unexpected(kNotSupported);
  if (!listed) return std::unexpected(listed.error());
  const std::wstring me = current_user();
  const std::vector<std::wstring> computer = computer_names();
  const JOB_INFO_1W* jobs = listed->records();
  std::vector<OwnJob> mine;
  for (DWORD i = 0; i < listed->count; ++i) {
    if (!is_this_tills_job(jobs[i].pUserName, jobs[i].pMachineName, me, computer)) continue;
    mine.push_back({jobs[i].JobId, winspool_job_end(jobs[i].Status)});
  }
  return mine;
}

std::expected<PrinterStatus, SpoolerErrorNumber> WinSpooler::printer_status(
    std::string_view printer_name) {
  auto printer = open_for_queries(printer_name);
  if (!printer) return std::unexpected(printer.error());
  auto info = fetch_sized([&](LPBYTE data, DWORD size, DWORD* needed) {
    return GetPrinterW(printer->get(), 2, data, size, needed) != FALSE;
  });
  if (!info) return std::unexpected(info.error());
  const auto* level2 = reinterpret_cast<const PRINTER_INFO_2W*>(info->data());
  WinspoolPrinterFacts facts{level2->Status, level2->Attributes, 0, level2->cJobs};
  PrinterStatus status;
  auto jobs = user_jobs(printer->get(), &facts.job_status, &status.message);
  if (!jobs) return std::unexpected(jobs.error());

  MappedState mapped = map_winspool_state(facts);
  status.state = mapped.state;
  status.reasons = std::move(mapped.reasons);
  for (const UserJob& job : *jobs) {
    status.jobs.push_back({job.id, seconds_since(job.submitted), job.document});
  }
  return status;
}

std::expected<std::size_t, SpoolerErrorNumber> WinSpooler::clear_jobs(
    std::string_view printer_name) {
  auto printer = open_for_queries(printer_name);
  if (!printer) return std::unexpected(printer.error());
  auto jobs = user_jobs(printer->get());
  if (!jobs) return std::unexpected(jobs.error());
  std::size_t removed = 0;
  for (const UserJob& job : *jobs) {
    if (SetJobW(printer->get(), job.id, 0, nullptr, JOB_CONTROL_DELETE)) {
      ++removed;
    } else if (const DWORD error = GetLastError(); error != ERROR_INVALID_PARAMETER) {
      // A job that ended meanwhile is gone (87) and no failure.
      return std::unexpected(error);
    }
  }
  return removed;
}

std::expected<JobEnd, SpoolerErrorNumber> WinSpooler::job_end(std::string_view printer_name,
                                                              JobNumber job) {
  auto printer = open_for_queries(printer_name);
  if (!printer) return std::unexpected(printer.error());
  auto info = fetch_sized([&](LPBYTE data, DWORD size, DWORD* needed) {
    return GetJobW(printer->get(), job, 1, data, size, needed) != FALSE;
  });
  if (!info) {
    if (info.error() == ERROR_INVALID_PARAMETER) return JobEnd::kPrinted;
    // A spooler that cannot tell is not asked again.
    if (info.error() == kNoReason) return std::unexpected(kNotSupported);
    return std::unexpected(info.error());
  }
  return winspool_job_end(reinterpret_cast<const JOB_INFO_1W*>(info->data())->Status);
}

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
