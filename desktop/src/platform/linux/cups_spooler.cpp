#include "platform/linux/cups_spooler.hpp"

#include <cups/cups.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace tamsel::print {
namespace {

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpCloser>;

struct DestFreer {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
using Dest = std::unique_ptr<cups_dest_t, DestFreer>;

// What the scheduler answers for a printer it does not know.
constexpr auto kNotFound = static_cast<SpoolerErrorNumber>(IPP_STATUS_ERROR_NOT_FOUND);

SpoolerErrorNumber last_error() { return static_cast<SpoolerErrorNumber>(cupsLastError()); }

// A failed status in the sense libcups itself uses for its answers.
bool is_failure(ipp_status_t status) { return status >= IPP_STATUS_REDIRECTION_OTHER_SITE; }

struct Endpoint {
  std::string host;
  int port = 0;
};

Endpoint endpoint_of(const std::string& server_address) {
  if (server_address.empty()) return {cupsServer(), ippPort()};
  if (server_address.front() == '/') return {server_address, 0};
  const std::size_t colon = server_address.rfind(':');
  const bool has_port =
      colon != std::string::npos && colon + 1 < server_address.size() &&
      std::all_of(server_address.begin() + static_cast<std::ptrdiff_t>(colon) + 1,
                  server_address.end(), [](unsigned char c) { return std::isdigit(c) != 0; }) &&
      (server_address.find(':') == colon || server_address[colon - 1] == ']');
  if (!has_port) return {server_address, ippPort()};
  std::string host = server_address.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return {host, std::stoi(server_address.substr(colon + 1))};
}

std::expected<Connection, SpoolerErrorNumber> connect_to(const std::string& server_address) {
  const Endpoint endpoint = endpoint_of(server_address);
  http_t* http = httpConnect2(endpoint.host.c_str(), endpoint.port, nullptr, AF_UNSPEC,
                              cupsEncryption(), 1, 30000, nullptr);
  if (http == nullptr) return std::unexpected(last_error());
  return Connection(http);
}

// The scheduler's queues (lpoptions instances left out: they cannot be opened by name).
std::expected<std::vector<std::string>, SpoolerErrorNumber> queue_names(
    const std::string& server_address) {
  auto http = connect_to(server_address);
  if (!http) return std::unexpected(http.error());
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(http->get(), &dests);
  const ipp_status_t status = cupsLastError();
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (dests[i].instance == nullptr) names.emplace_back(dests[i].name);
  }
  cupsFreeDests(count, dests);
  // A scheduler without queues answers "not found"; anything else failing is a real failure.
  if (count == 0 && is_failure(status) && status != IPP_STATUS_ERROR_NOT_FOUND) {
    return std::unexpected(static_cast<SpoolerErrorNumber>(status));
  }
  return names;
}

class CupsPrinterHandle final : public PrinterHandle {
 public:
  CupsPrinterHandle(Connection http, std::string queue)
      : http_(std::move(http)), queue_(std::move(queue)) {}

  std::expected<void, SpoolerErrorNumber> start_document(std::string_view document_name,
                                                         std::string_view data_type) override {
    document_name_ = document_name;
    format_ = data_type == "RAW" ? CUPS_FORMAT_RAW : std::string(data_type);
    job_id_ = cupsCreateJob(http_.get(), queue_.c_str(), document_name_.c_str(), 0, nullptr);
    if (job_id_ == 0) return std::unexpected(last_error());
    return {};
  }

  std::expected<void, SpoolerErrorNumber> start_page() override {
    // The page is the job's one document, sent as a stream while the bill is written.
    const http_status_t status = cupsStartDocument(http_.get(), queue_.c_str(), job_id_,
                                                   document_name_.c_str(), format_.c_str(), 1);
    if (status != HTTP_STATUS_CONTINUE) return std::unexpected(last_error());
    document_streaming_ = true;
    return {};
  }

  WriteOutcome write(std::span<const std::uint8_t> bytes) override {
    // libcups sends the whole buffer or fails; it never takes part of it.
    const http_status_t status = cupsWriteRequestData(
        http_.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (status != HTTP_STATUS_CONTINUE) return {false, 0, last_error()};
    return {true, static_cast<std::uint32_t>(bytes.size()), 0};
  }

  std::expected<void, SpoolerErrorNumber> end_page() override {
    if (!document_streaming_) return {};
    document_streaming_ = false;
    // libcups holds up to 32 KiB of written data: a small bill travels only now, and the
    // scheduler's verdict on the document (accepted, or refused as too large, say) comes back
    // here.
    const ipp_status_t status = cupsFinishDocument(http_.get(), queue_.c_str());
    if (is_failure(status)) return std::unexpected(static_cast<SpoolerErrorNumber>(status));
    document_sent_ = true;
    return {};
  }

  std::expected<void, SpoolerErrorNumber> end_document() override {
    // A job whose document never arrived whole is closed, not cancelled, like every other job:
    // the scheduler then ends it for want of a document instead of keeping it waiting.
    if (job_id_ == 0 || document_sent_) return {};
    ipp_t* request = ippNewRequest(IPP_OP_CLOSE_JOB);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0,
                     "/printers/%s", queue_.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id_);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippDelete(cupsDoRequest(http_.get(), request, "/jobs/"));
    if (const ipp_status_t status = cupsLastError(); is_failure(status)) {
      return std::unexpected(static_cast<SpoolerErrorNumber>(status));
    }
    return {};
  }

  void close() override { http_.reset(); }

 private:
  Connection http_;
  std::string queue_;
  std::string document_name_;
  std::string format_;
  int job_id_ = 0;
  bool document_streaming_ = false;
  bool document_sent_ = false;
};

}  // namespace

CupsSpooler::CupsSpooler(std::string server_address) : server_address_(std::move(server_address)) {}

std::string CupsSpooler::default_printer_name() {
  auto http = connect_to(server_address_);
  if (!http) return {};
  const Dest dest(cupsGetNamedDest(http->get(), nullptr, nullptr));
  return dest ? std::string(dest->name) : std::string();
}

std::size_t CupsSpooler::printer_list_size() {
  // CUPS has no size query. An unreachable scheduler must not read as "no printers", so a
  // failure here answers non-zero and the fetch reports the scheduler's status.
  auto names = queue_names(server_address_);
  return names ? names->size() : 1;
}

std::expected<std::vector<std::string>, SpoolerErrorNumber> CupsSpooler::fetch_printer_list(
    std::size_t /*size*/) {
  return queue_names(server_address_);
}

std::expected<std::unique_ptr<PrinterHandle>, SpoolerErrorNumber> CupsSpooler::open_printer(
    std::string_view printer_name) {
  const std::string queue(printer_name);
  // A C string cannot carry U+0000: such a name can name no queue.
  if (queue.find('\0') != std::string::npos) return std::unexpected(kNotFound);
  auto http = connect_to(server_address_);
  if (!http) return std::unexpected(http.error());
  const Dest dest(cupsGetNamedDest(http->get(), queue.c_str(), nullptr));
  if (!dest) return std::unexpected(last_error());
  // The scheduler matches names without regard to case and libcups reads "queue/instance";
  // the printer must be named exactly.
  if (dest->instance != nullptr || queue != dest->name) {
    return std::unexpected(kNotFound);
  }
  return std::make_unique<CupsPrinterHandle>(std::move(*http), queue);
}

}  // namespace tamsel::print
