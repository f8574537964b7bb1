#include "platform/linux/cups_spooler.hpp"

#include "core/print/printer_status.hpp"

#include <cups/cups.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <optional>
#include <utility>

namespace tamsel::print {
namespace {

using Clock = std::chrono::steady_clock;

struct DestFreer {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
using Dest = std::unique_ptr<cups_dest_t, DestFreer>;

// What the scheduler answers for a printer it does not know.
constexpr auto kNotFound = static_cast<SpoolerErrorNumber>(IPP_STATUS_ERROR_NOT_FOUND);
// What a call reports once the scheduler has stopped answering it. libcups itself leaves
// anything from "internal error" to "successful-ok" behind after a timeout.
constexpr auto kNoAnswer = static_cast<SpoolerErrorNumber>(IPP_STATUS_ERROR_SERVICE_UNAVAILABLE);

// The language every job is created in. A backend writes its messages in its job's language,
// and the one text that says a printer is out of reach is such a message.
constexpr const char* kJobLanguage = "en";

// libcups looks at the connection's timeout callback after each wait of at most this long.
constexpr std::chrono::milliseconds kLongestWait{1000};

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

// One scheduler connection that gives up on a silent scheduler. libcups calls the timeout
// callback after every wait of kLongestWait (or the bound, if shorter) in which nothing
// arrived or could be sent; back-to-back calls are one silence, and once it has lasted the
// bound the callback says stop. From then on the connection counts as dead: libcups's
// pending step fails, and the steps after it fail without waiting again.
class Connection {
 public:
  static std::expected<Connection, SpoolerErrorNumber> open(const std::string& server_address,
                                                            std::chrono::milliseconds bound) {
    const Endpoint endpoint = endpoint_of(server_address);
    http_t* http = httpConnect2(endpoint.host.c_str(), endpoint.port, nullptr, AF_UNSPEC,
                                cupsEncryption(), 1, static_cast<int>(bound.count()), nullptr);
    if (http == nullptr) return std::unexpected(static_cast<SpoolerErrorNumber>(cupsLastError()));
    return Connection(http, bound);
  }

  http_t* get() const { return http_.get(); }
  bool gave_up() const { return silence_->gave_up; }

  // The error number of a step that just failed, or whose outcome cannot be trusted.
  SpoolerErrorNumber error() const {
    return gave_up() ? kNoAnswer : static_cast<SpoolerErrorNumber>(cupsLastError());
  }

  void close() { http_.reset(); }

 private:
  struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
  };

  struct Silence {
    std::chrono::milliseconds bound;
    std::chrono::milliseconds wait;
    std::optional<Clock::time_point> started;
    Clock::time_point last_report;
    bool gave_up = false;
  };

  Connection(http_t* http, std::chrono::milliseconds bound)
      : http_(http), silence_(std::make_unique<Silence>()) {
    silence_->bound = bound;
    silence_->wait = std::min(bound, kLongestWait);
    httpSetTimeout(http, std::chrono::duration<double>(silence_->wait).count(), on_silence,
                   silence_.get());
  }

  // Returns 1 to wait on, 0 to give up.
  static int on_silence(http_t* /*http*/, void* data) {
    auto& silence = *static_cast<Silence*>(data);
    if (silence.gave_up) return 0;
    const Clock::time_point now = Clock::now();
    // A report long after the last one: something arrived in between, a new silence began.
    if (!silence.started || now - silence.last_report > 2 * silence.wait) {
      silence.started = now - silence.wait;
    }
    silence.last_report = now;
    if (now - *silence.started < silence.bound) return 1;
    silence.gave_up = true;
    return 0;
  }

  std::unique_ptr<http_t, HttpCloser> http_;
  std::unique_ptr<Silence> silence_;  // the callback's data: its address must not move
};

// The scheduler's queues (lpoptions instances left out: they cannot be opened by name).
std::expected<std::vector<std::string>, SpoolerErrorNumber> queue_names(const Connection& http) {
  if (http.gave_up()) return std::unexpected(kNoAnswer);
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(http.get(), &dests);
  const ipp_status_t status = cupsLastError();
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (dests[i].instance == nullptr) names.emplace_back(dests[i].name);
  }
  cupsFreeDests(count, dests);
  // A list the scheduler stopped answering in the middle of may be short.
  if (http.gave_up()) return std::unexpected(kNoAnswer);
  // A scheduler without queues answers "not found"; anything else failing is a real failure.
  if (count == 0 && is_failure(status) && status != IPP_STATUS_ERROR_NOT_FOUND) {
    return std::unexpected(static_cast<SpoolerErrorNumber>(status));
  }
  return names;
}

class CupsListing final : public PrinterListing {
 public:
  explicit CupsListing(std::expected<Connection, SpoolerErrorNumber> http)
      : http_(std::move(http)) {}

  std::string default_printer_name() override {
    if (!http_ || http_->gave_up()) return {};
    const Dest dest(cupsGetNamedDest(http_->get(), nullptr, nullptr));
    if (!dest || http_->gave_up()) return {};
    return dest->name;
  }

  std::size_t printer_list_size() override {
    // CUPS has no size query: the list is fetched now and handed out by the fetch. An
    // unreachable scheduler must not read as "no printers", so a failure answers non-zero and
    // the fetch reports it.
    if (http_) {
      names_ = queue_names(*http_);
    } else {
      names_ = std::unexpected(http_.error());
    }
    return *names_ ? (*names_)->size() : 1;
  }

  std::expected<std::vector<std::string>, SpoolerErrorNumber> fetch_printer_list(
      std::size_t /*size*/) override {
    if (!names_) printer_list_size();
    return *std::exchange(names_, std::nullopt);
  }

 private:
  std::expected<Connection, SpoolerErrorNumber> http_;
  std::optional<std::expected<std::vector<std::string>, SpoolerErrorNumber>> names_;
};

class CupsPrinterHandle final : public PrinterHandle {
 public:
  CupsPrinterHandle(Connection http, std::string queue)
      : http_(std::move(http)), queue_(std::move(queue)) {}

  std::expected<void, SpoolerErrorNumber> start_document(std::string_view document_name,
                                                         std::string_view data_type) override {
    if (http_.gave_up()) return std::unexpected(kNoAnswer);
    document_name_ = document_name;
    format_ = data_type == "RAW" ? CUPS_FORMAT_RAW : std::string(data_type);
    job_id_ = create_job();
    if (job_id_ == 0 || http_.gave_up()) return std::unexpected(http_.error());
    return {};
  }

  std::expected<void, SpoolerErrorNumber> start_page() override {
    if (http_.gave_up()) return std::unexpected(kNoAnswer);
    // The page is the job's one document, sent as a stream while the bill is written.
    const http_status_t status = cupsStartDocument(http_.get(), queue_.c_str(), job_id_,
                                                   document_name_.c_str(), format_.c_str(), 1);
    if (status != HTTP_STATUS_CONTINUE || http_.gave_up()) return std::unexpected(http_.error());
    document_streaming_ = true;
    return {};
  }

  WriteOutcome write(std::span<const std::uint8_t> bytes) override {
    if (http_.gave_up()) return {false, 0, kNoAnswer};
    // libcups sends the whole buffer or fails; it never takes part of it.
    const http_status_t status = cupsWriteRequestData(
        http_.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (status != HTTP_STATUS_CONTINUE || http_.gave_up()) return {false, 0, http_.error()};
    return {true, static_cast<std::uint32_t>(bytes.size()), 0};
  }

  std::expected<void, SpoolerErrorNumber> end_page() override {
    if (!document_streaming_) return {};
    document_streaming_ = false;
    if (http_.gave_up()) return std::unexpected(kNoAnswer);
    // libcups holds up to 32 KiB of written data: a small bill travels only now, and the
    // scheduler's verdict on the document (accepted, or refused as too large, say) comes back
    // here. A verdict that never came is no acceptance.
    const ipp_status_t status = cupsFinishDocument(http_.get(), queue_.c_str());
    if (http_.gave_up()) return std::unexpected(kNoAnswer);
    if (is_failure(status)) return std::unexpected(static_cast<SpoolerErrorNumber>(status));
    document_sent_ = true;
    return {};
  }

  std::expected<void, SpoolerErrorNumber> end_document() override {
    if (job_id_ == 0 || document_sent_) return {};
    // A silent scheduler is not asked again; it drops the job's connection when it wakes.
    if (http_.gave_up()) return std::unexpected(kNoAnswer);
    // A job whose document never arrived whole is closed, not cancelled, like every other job:
    // the scheduler then ends it for want of a document instead of keeping it waiting.
    ipp_t* request = ippNewRequest(IPP_OP_CLOSE_JOB);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0,
                     "/printers/%s", queue_.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id_);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippDelete(cupsDoRequest(http_.get(), request, "/jobs/"));
    if (http_.gave_up() || is_failure(cupsLastError())) return std::unexpected(http_.error());
    return {};
  }

  void close() override { http_.close(); }

  std::optional<JobNumber> job_number() const override {
    if (job_id_ <= 0) return std::nullopt;
    return static_cast<JobNumber>(job_id_);
  }

 private:
  // Create-Job as cupsCreateJob sends it, but in English: the scheduler runs the job's backend
  // in the job's language, and the state mapping reads that backend's messages.
  int create_job() {
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
    ipp_attribute_t* language =
        ippFindAttribute(request, "attributes-natural-language", IPP_TAG_LANGUAGE);
    ippSetString(request, &language, 0, kJobLanguage);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0,
                     "/printers/%s", queue_.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                 document_name_.c_str());
    ipp_t* answer = cupsDoRequest(http_.get(), request, "/printers/");
    const int id = ippGetInteger(ippFindAttribute(answer, "job-id", IPP_TAG_INTEGER), 0);
    ippDelete(answer);
    return is_failure(cupsLastError()) ? 0 : id;
  }

  Connection http_;
  std::string queue_;
  std::string document_name_;
  std::string format_;
  int job_id_ = 0;
  bool document_streaming_ = false;
  bool document_sent_ = false;
};

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

std::string printer_uri(const std::string& queue) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0,
                   "/printers/%s", queue.c_str());
  return uri;
}

Ipp new_request(ipp_op_t operation, const std::string& queue) {
  Ipp request(ippNewRequest(operation));
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               printer_uri(queue).c_str());
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  return request;
}

// Sends `request` and gives the answer, or the error number of a failed one.
std::expected<Ipp, SpoolerErrorNumber> ask(const Connection& http, Ipp request,
                                           const char* resource) {
  if (http.gave_up()) return std::unexpected(kNoAnswer);
  Ipp answer(cupsDoRequest(http.get(), request.release(), resource));
  if (http.gave_up()) return std::unexpected(kNoAnswer);
  if (!answer || is_failure(ippGetStatusCode(answer.get()))) {
    return std::unexpected(answer ? static_cast<SpoolerErrorNumber>(ippGetStatusCode(answer.get()))
                                  : http.error());
  }
  return answer;
}

// The printer's state, reasons and message; "not found" for a queue not named exactly so
// (the scheduler matches names without regard to case).
std::expected<CupsPrinterFacts, SpoolerErrorNumber> printer_facts(const Connection& http,
                                                                  const std::string& queue) {
  static const char* const kAttributes[] = {"printer-name", "printer-state",
                                            "printer-state-reasons", "printer-state-message"};
  Ipp request = new_request(IPP_OP_GET_PRINTER_ATTRIBUTES, queue);
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                std::size(kAttributes), nullptr, kAttributes);
  auto answer = ask(http, std::move(request), "/");
  if (!answer) return std::unexpected(answer.error());
  ipp_t* ipp = answer->get();
  const char* name = ippGetString(ippFindAttribute(ipp, "printer-name", IPP_TAG_NAME), 0, nullptr);
  if (name == nullptr || queue != name) return std::unexpected(kNotFound);
  CupsPrinterFacts facts;
  facts.ipp_state = ippGetInteger(ippFindAttribute(ipp, "printer-state", IPP_TAG_ENUM), 0);
  ipp_attribute_t* reasons = ippFindAttribute(ipp, "printer-state-reasons", IPP_TAG_KEYWORD);
  for (int i = 0; i < ippGetCount(reasons); ++i) {
    if (const char* keyword = ippGetString(reasons, i, nullptr)) {
      facts.reason_keywords.emplace_back(keyword);
    }
  }
  if (const char* message =
          ippGetString(ippFindAttribute(ipp, "printer-state-message", IPP_TAG_TEXT), 0, nullptr)) {
    facts.message = message;
  }
  return facts;
}

struct QueuedJob {
  JobNumber id = 0;
  std::int64_t created = 0;     // time-at-creation, seconds since the epoch
  std::int64_t processing = 0;  // time-at-processing
  std::int64_t completed = 0;   // time-at-completed
  int state = 0;                // job-state
  std::string name;             // job-name
  std::string format;           // document-format, once its document has arrived
};

// Jobs on the queue, ordered by number: `which` as Get-Jobs takes it ("not-completed",
// "processing", "completed"), this user's only or everyone's.
std::expected<std::vector<QueuedJob>, SpoolerErrorNumber> queue_jobs(const Connection& http,
                                                                     const std::string& queue,
                                                                     const char* which, bool mine) {
  static const char* const kAttributes[] = {
      "job-id",    "time-at-creation", "time-at-processing", "time-at-completed",
      "job-state", "job-name",         "document-format"};
  Ipp request = new_request(IPP_OP_GET_JOBS, queue);
  ippAddBoolean(request.get(), IPP_TAG_OPERATION, "my-jobs", mine ? 1 : 0);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, which);
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                std::size(kAttributes), nullptr, kAttributes);
  auto answer = ask(http, std::move(request), "/");
  if (!answer) return std::unexpected(answer.error());
  std::vector<QueuedJob> jobs;
  QueuedJob job;
  // Jobs come as groups of attributes, each group ending where the next begins.
  for (ipp_attribute_t* attribute = ippFirstAttribute(answer->get()); attribute != nullptr;
       attribute = ippNextAttribute(answer->get())) {
    const char* name = ippGetName(attribute);
    if (name == nullptr) {
      if (job.id != 0) jobs.push_back(job);
      job = {};
      continue;
    }
    const std::string_view key(name);
    const bool integer = ippGetValueTag(attribute) == IPP_TAG_INTEGER;
    if (key == "job-id") {
      job.id = static_cast<JobNumber>(ippGetInteger(attribute, 0));
    } else if (key == "time-at-creation" && integer) {
      job.created = ippGetInteger(attribute, 0);
    } else if (key == "time-at-processing" && integer) {
      job.processing = ippGetInteger(attribute, 0);
    } else if (key == "time-at-completed" && integer) {
      job.completed = ippGetInteger(attribute, 0);
    } else if (key == "job-state") {
      job.state = ippGetInteger(attribute, 0);
    } else if (key == "job-name") {
      if (const char* text = ippGetString(attribute, 0, nullptr)) job.name = text;
    } else if (key == "document-format") {
      if (const char* text = ippGetString(attribute, 0, nullptr)) job.format = text;
    }
  }
  if (job.id != 0) jobs.push_back(job);
  std::ranges::sort(jobs, {}, &QueuedJob::id);
  return jobs;
}

// This user's jobs on the queue that have not ended, oldest first.
std::expected<std::vector<QueuedJob>, SpoolerErrorNumber> my_unfinished_jobs(
    const Connection& http, const std::string& queue) {
  return queue_jobs(http, queue, "not-completed", true);
}

std::int64_t seconds_since(std::int64_t epoch_seconds) {
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::time(nullptr)) - epoch_seconds);
}

}  // namespace

std::expected<PrinterStatus, SpoolerErrorNumber> CupsSpooler::printer_status(
    std::string_view printer_name) {
  const std::string queue(printer_name);
  if (queue.find('\0') != std::string::npos) return std::unexpected(kNotFound);
  auto http = Connection::open(server_address_, answer_bound_);
  if (!http) return std::unexpected(http.error());
  auto facts = printer_facts(*http, queue);
  if (!facts) return std::unexpected(facts.error());
  auto jobs = my_unfinished_jobs(*http, queue);
  if (!jobs) return std::unexpected(jobs.error());

  PrinterStatus status;
  for (const QueuedJob& job : *jobs) {
    status.jobs.push_back({job.id, seconds_since(job.created), job.name});
  }
  // Another user's job that cannot reach the printer tells as much about it as ours would; only
  // ours count for the age, which is all the state needs.
  if (!status.jobs.empty()) facts->oldest_job_age_seconds = status.jobs.front().age_seconds;
  // Whoever's job the printer works on, how long it has been at it.
  if (facts->ipp_state == IPP_PSTATE_PROCESSING) {
    auto processing = queue_jobs(*http, queue, "processing", false);
    if (!processing) return std::unexpected(processing.error());
    for (const QueuedJob& job : *processing) {
      if (job.state == IPP_JSTATE_PROCESSING && job.processing > 0) {
        facts->processing_seconds =
            std::max(facts->processing_seconds, seconds_since(job.processing));
      }
    }
  }
  // A reason holding up an idle queue: did the queue print after it?
  const bool held_idle = facts->ipp_state == IPP_PSTATE_IDLE &&
                         std::ranges::any_of(facts->reason_keywords, [](const std::string& k) {
                           return k != "none" && !k.ends_with("-report");
                         });
  if (held_idle) {
    auto ended = queue_jobs(*http, queue, "completed", false);
    if (!ended) return std::unexpected(ended.error());
    const auto newest =
        std::ranges::max_element(*ended, [](const QueuedJob& a, const QueuedJob& b) {
          return std::pair(a.completed, a.id) < std::pair(b.completed, b.id);
        });
    facts->last_ended_printed = newest != ended->end() && newest->state == IPP_JSTATE_COMPLETED;
  }
  MappedState mapped = map_cups_state(*facts);
  status.state = mapped.state;
  status.reasons = std::move(mapped.reasons);
  status.message = std::move(facts->message);
  return status;
}

std::expected<std::size_t, SpoolerErrorNumber> CupsSpooler::clear_jobs(
    std::string_view printer_name) {
  const std::string queue(printer_name);
  if (queue.find('\0') != std::string::npos) return std::unexpected(kNotFound);
  auto http = Connection::open(server_address_, answer_bound_);
  if (!http) return std::unexpected(http.error());
  if (auto facts = printer_facts(*http, queue); !facts) return std::unexpected(facts.error());
  auto jobs = my_unfinished_jobs(*http, queue);
  if (!jobs) return std::unexpected(jobs.error());
  std::size_t removed = 0;
  for (const QueuedJob& job : *jobs) {
    Ipp request = new_request(IPP_OP_CANCEL_JOB, queue);
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id",
                  static_cast<int>(job.id));
    auto cancelled = ask(*http, std::move(request), "/jobs/");
    if (cancelled) {
      ++removed;
    } else if (cancelled.error() !=
               static_cast<SpoolerErrorNumber>(IPP_STATUS_ERROR_NOT_POSSIBLE)) {
      // A job that ended meanwhile cannot be cancelled ("not possible") and is no failure.
      return std::unexpected(cancelled.error());
    }
  }
  return removed;
}

std::expected<JobEnd, SpoolerErrorNumber> CupsSpooler::job_end(std::string_view printer_name,
                                                               JobNumber job) {
  auto http = Connection::open(server_address_, answer_bound_);
  if (!http) return std::unexpected(http.error());
  static const char* const kAttributes[] = {"job-state"};
  Ipp request = new_request(IPP_OP_GET_JOB_ATTRIBUTES, std::string(printer_name));
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(job));
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                std::size(kAttributes), nullptr, kAttributes);
  auto answer = ask(*http, std::move(request), "/");
  if (!answer) return std::unexpected(answer.error());
  switch (ippGetInteger(ippFindAttribute(answer->get(), "job-state", IPP_TAG_ENUM), 0)) {
    case IPP_JSTATE_COMPLETED:
      return JobEnd::kPrinted;
    case IPP_JSTATE_CANCELED:
      return JobEnd::kCancelled;
    case IPP_JSTATE_ABORTED:
      return JobEnd::kAborted;
    default:
      return JobEnd::kWaiting;
  }
}

namespace {

// A PWG self-describing size, "WxHmm" or "WxHin", in millimetres.
std::optional<std::pair<double, double>> pwg_size(std::string_view text) {
  double factor = 0;
  if (text.ends_with("mm")) {
    factor = 1;
  } else if (text.ends_with("in")) {
    factor = 25.4;
  } else {
    return std::nullopt;
  }
  text.remove_suffix(2);
  const std::size_t by = text.find('x');
  if (by == std::string_view::npos) return std::nullopt;
  // Not strtod: the toolkit sets the user's locale, where "8.5" may not be a number.
  const auto number = [](std::string_view digits) -> std::optional<double> {
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || !(value > 0)) {
      return std::nullopt;
    }
    return value;
  };
  const auto width = number(text.substr(0, by));
  const auto height = number(text.substr(by + 1));
  if (!width || !height) return std::nullopt;
  return std::pair{*width * factor, *height * factor};
}

// A media keyword's size: its last part, after the last underscore.
std::optional<std::pair<double, double>> keyword_size(std::string_view keyword) {
  const std::size_t last = keyword.rfind('_');
  if (last == std::string_view::npos) return std::nullopt;
  return pwg_size(keyword.substr(last + 1));
}

// "custom_62x100mm_62x100mm": a PWG name for a size of the printer's custom range, written
// without the user's locale (no decimal comma).
std::string custom_media(double width_mm, double height_mm) {
  const auto millimetres = [](double value) {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof(digits), std::round(value * 100) / 100,
                                   std::chars_format::fixed)
                         .ptr;
    return std::string(digits, end);
  };
  const std::string size = millimetres(width_mm) + "x" + millimetres(height_mm) + "mm";
  return "custom_" + size + "_" + size;
}

void read_media_supported(ipp_attribute_t* attribute, PrinterPapers& papers) {
  std::optional<std::pair<double, double>> custom_min;
  std::optional<std::pair<double, double>> custom_max;
  for (int i = 0; i < ippGetCount(attribute); ++i) {
    const char* value = ippGetString(attribute, i, nullptr);
    if (value == nullptr) continue;
    const std::string_view keyword(value);
    const auto size = keyword_size(keyword);
    if (!size) continue;
    if (keyword.starts_with("custom_min_")) {
      custom_min = size;
    } else if (keyword.starts_with("custom_max_")) {
      custom_max = size;
    } else {
      papers.sizes.push_back({std::string(keyword), size->first, size->second});
    }
  }
  if (custom_min && custom_max) {
    papers.custom.push_back(
        {custom_min->first, custom_max->first, custom_min->second, custom_max->second});
  }
}

// media-col-database: a size of integers is one paper, one of ranges a custom range.
void read_media_col_database(ipp_attribute_t* attribute, PrinterPapers& papers, bool sizes_known) {
  for (int i = 0; i < ippGetCount(attribute); ++i) {
    ipp_t* collection = ippGetCollection(attribute, i);
    ipp_attribute_t* size = ippFindAttribute(collection, "media-size", IPP_TAG_BEGIN_COLLECTION);
    ipp_t* dimensions = size != nullptr ? ippGetCollection(size, 0) : nullptr;
    if (dimensions == nullptr) continue;
    ipp_attribute_t* x = ippFindAttribute(dimensions, "x-dimension", IPP_TAG_ZERO);
    ipp_attribute_t* y = ippFindAttribute(dimensions, "y-dimension", IPP_TAG_ZERO);
    if (x == nullptr || y == nullptr) continue;
    if (ippGetValueTag(x) == IPP_TAG_RANGE || ippGetValueTag(y) == IPP_TAG_RANGE) {
      const auto bounds = [](ipp_attribute_t* side) {
        int upper = 0;
        const int lower = ippGetValueTag(side) == IPP_TAG_RANGE ? ippGetRange(side, 0, &upper)
                                                                : (upper = ippGetInteger(side, 0));
        return std::pair{lower / 100.0, upper / 100.0};
      };
      const auto [min_width, max_width] = bounds(x);
      const auto [min_height, max_height] = bounds(y);
      papers.custom.push_back({min_width, max_width, min_height, max_height});
    } else if (!sizes_known) {
      const double width = ippGetInteger(x, 0) / 100.0;
      const double height = ippGetInteger(y, 0) / 100.0;
      papers.sizes.push_back({custom_media(width, height), width, height});
    }
  }
}

}  // namespace

std::expected<PrinterPapers, SpoolerErrorNumber> CupsSpooler::printer_papers(
    std::string_view printer_name) {
  const std::string queue(printer_name);
  if (queue.find('\0') != std::string::npos) return std::unexpected(kNotFound);
  auto http = Connection::open(server_address_, answer_bound_);
  if (!http) return std::unexpected(http.error());
  static const char* const kAttributes[] = {"printer-name", "media-supported",
                                            "media-col-database"};
  Ipp request = new_request(IPP_OP_GET_PRINTER_ATTRIBUTES, queue);
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                std::size(kAttributes), nullptr, kAttributes);
  auto answer = ask(*http, std::move(request), "/");
  if (!answer) return std::unexpected(answer.error());
  ipp_t* ipp = answer->get();
  const char* name = ippGetString(ippFindAttribute(ipp, "printer-name", IPP_TAG_NAME), 0, nullptr);
  if (name == nullptr || queue != name) return std::unexpected(kNotFound);
  PrinterPapers papers;
  read_media_supported(ippFindAttribute(ipp, "media-supported", IPP_TAG_ZERO), papers);
  read_media_col_database(ippFindAttribute(ipp, "media-col-database", IPP_TAG_BEGIN_COLLECTION),
                          papers, !papers.sizes.empty());
  return papers;
}

std::expected<JobNumber, SpoolerErrorNumber> CupsSpooler::submit_document(
    std::string_view printer_name, const DocumentSubmission& document) {
  const std::string queue(printer_name);
  if (queue.find('\0') != std::string::npos) return std::unexpected(kNotFound);
  constexpr auto kNotWanted = static_cast<SpoolerErrorNumber>(IPP_STATUS_ERROR_NOT_POSSIBLE);
  const auto wanted = [&document] { return !document.wanted || document.wanted(); };
  if (!wanted()) return std::unexpected(kNotWanted);
  auto http = Connection::open(server_address_, answer_bound_);
  if (!http) return std::unexpected(http.error());
  cups_option_t* options = nullptr;
  int count = 0;
  count = cupsAddIntegerOption("copies", std::max(document.copies, 1), count, &options);
  std::string media = document.media;
  if (media.empty() && document.width_mm > 0 && document.height_mm > 0) {
    media = custom_media(document.width_mm, document.height_mm);
  }
  if (!media.empty()) count = cupsAddOption("media", media.c_str(), count, &options);
  count = cupsAddIntegerOption("orientation-requested",
                               document.landscape ? IPP_ORIENT_LANDSCAPE : IPP_ORIENT_PORTRAIT,
                               count, &options);
  const int job =
      cupsCreateJob(http->get(), queue.c_str(), document.document_name.c_str(), count, options);
  cupsFreeOptions(count, options);
  if (job == 0 || http->gave_up()) return std::unexpected(http->error());
  const auto abandon =
      [&](SpoolerErrorNumber error) -> std::expected<JobNumber, SpoolerErrorNumber> {
    if (!http->gave_up()) cupsCancelJob2(http->get(), queue.c_str(), job, 0);
    return std::unexpected(error);
  };
  if (cupsStartDocument(http->get(), queue.c_str(), job, document.document_name.c_str(),
                        document.mime_type.c_str(), 1) != HTTP_STATUS_CONTINUE ||
      http->gave_up()) {
    return abandon(http->error());
  }
  constexpr std::size_t kChunk = 64 * 1024;
  for (std::size_t at = 0; at < document.data.size(); at += kChunk) {
    const std::size_t size = std::min(kChunk, document.data.size() - at);
    if (cupsWriteRequestData(http->get(), reinterpret_cast<const char*>(document.data.data() + at),
                             size) != HTTP_STATUS_CONTINUE ||
        http->gave_up()) {
      return abandon(http->error());
    }
  }
  // libcups may still hold the document's last bytes: until they go, the job can be taken back.
  if (!wanted()) return abandon(kNotWanted);
  const ipp_status_t status = cupsFinishDocument(http->get(), queue.c_str());
  if (http->gave_up()) return abandon(kNoAnswer);
  if (is_failure(status)) return abandon(static_cast<SpoolerErrorNumber>(status));
  return static_cast<JobNumber>(job);
}

std::expected<JobNumber, SpoolerErrorNumber> CupsSpooler::newest_job(
    std::string_view printer_name) {
  const std::string queue(printer_name);
  if (queue.find('\0') != std::string::npos) return std::unexpected(kNotFound);
  auto http = Connection::open(server_address_, answer_bound_);
  if (!http) return std::unexpected(http.error());
  auto jobs = queue_jobs(*http, queue, "all", true);
  if (!jobs) return std::unexpected(jobs.error());
  // Raw jobs are bills, and a job whose document has not arrived is one being made now: a
  // toolkit's document job, asked about once the toolkit has handed it over, is neither.
  JobNumber newest = 0;
  for (const QueuedJob& job : *jobs) {
    if (!job.format.empty() && job.format != "application/vnd.cups-raw") newest = job.id;
  }
  return newest;
}

CupsSpooler::CupsSpooler(std::string server_address, std::chrono::milliseconds answer_bound)
    : server_address_(std::move(server_address)), answer_bound_(answer_bound) {}

std::unique_ptr<PrinterListing> CupsSpooler::open_listing() {
  return std::make_unique<CupsListing>(Connection::open(server_address_, answer_bound_));
}

std::string CupsSpooler::default_printer_name() { return open_listing()->default_printer_name(); }

std::size_t CupsSpooler::printer_list_size() { return open_listing()->printer_list_size(); }

std::expected<std::vector<std::string>, SpoolerErrorNumber> CupsSpooler::fetch_printer_list(
    std::size_t size) {
  return open_listing()->fetch_printer_list(size);
}

std::expected<std::unique_ptr<PrinterHandle>, SpoolerErrorNumber> CupsSpooler::open_printer(
    std::string_view printer_name) {
  const std::string queue(printer_name);
  // A C string cannot carry U+0000: such a name can name no queue.
  if (queue.find('\0') != std::string::npos) return std::unexpected(kNotFound);
  auto http = Connection::open(server_address_, answer_bound_);
  if (!http) return std::unexpected(http.error());
  const Dest dest(cupsGetNamedDest(http->get(), queue.c_str(), nullptr));
  if (http->gave_up()) return std::unexpected(kNoAnswer);
  if (!dest) return std::unexpected(http->error());
  // The scheduler matches names without regard to case and libcups reads "queue/instance";
  // the printer must be named exactly.
  if (dest->instance != nullptr || queue != dest->name) {
    return std::unexpected(kNotFound);
  }
  return std::make_unique<CupsPrinterHandle>(std::move(*http), queue);
}

}  // namespace tamsel::print
