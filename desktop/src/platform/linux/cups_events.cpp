/*
 * Subscribes to CUPS printer and job events, which the scheduler delivers as D-Bus signals, and
 * turns each signal into a call of the `changed` callback with the printer's name. start() stores
 * the callback. watch() connects to the system bus once, then asks the scheduler for a
 * subscription on one printer and records its id. renew() extends the lease of every recorded id,
 * and the destructor cancels them. Each scheduler exchange opens its own connection bounded by
 * answer_bound_, and watch() and renew() hold the mutex while they use the bus and subscriptions_.
 */
#include "platform/linux/cups_events.hpp"

#include <cups/cups.h>
#include <gio/gio.h>
#include <sys/socket.h>

#include <memory>

namespace tamsel::print {
namespace {

// Subscriptions end by themselves an hour after the last renewal, so a program that died
// leaves none behind for long.
constexpr int kLeaseSeconds = 3600;

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;

// The deadline read by the timeout callback; it must outlive the connection that points to it.
struct Bound {
  std::chrono::steady_clock::time_point until;
};

// A connection that gives up on a silent scheduler once the bound has passed.
Http connect(const std::string& server_address, std::chrono::milliseconds bound, Bound& silence) {
  // Address forms: "" uses the client's configured server, and "/path" is a local socket with port
  // 0. "host:8631" splits into host and port 8631. An address with more than one colon keeps all
  // of its text as the host and uses the default port.
  std::string host = server_address.empty() ? cupsServer() : server_address;
  int port = ippPort();
  if (host.front() == '/') {
    port = 0;
  } else if (const auto colon = host.rfind(':');
             colon != std::string::npos && host.find(':') == colon) {
    port = std::atoi(host.c_str() + colon + 1);
    host.resize(colon);
  }
  Http http(httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, cupsEncryption(), 1,
                         static_cast<int>(bound.count()), nullptr));
  if (!http) return http;
  // The bound counts from the connect, not from the start of a silence: once it has passed, the
  // next one-second wait in which nothing arrives makes the callback answer 0, and libcups stops
  // waiting.
  silence.until = std::chrono::steady_clock::now() + bound;
  httpSetTimeout(
      http.get(), 1.0,
      [](http_t*, void* data) -> int {
        return std::chrono::steady_clock::now() < static_cast<Bound*>(data)->until ? 1 : 0;
      },
      &silence);
  return http;
}

ipp_t* request_for(ipp_op_t operation, const char* resource_uri) {
  ipp_t* request = ippNewRequest(operation);
  // These are the two operation attributes every request here carries: the target URI and the
  // requesting user's name.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, resource_uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  return request;
}

std::string uri_of(std::string_view printer) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0,
                   "/printers/%s", std::string(printer).c_str());
  return uri;
}

}  // namespace

CupsChangeSource::CupsChangeSource(std::string server_address,
                                   std::chrono::milliseconds answer_bound)
    : server_address_(std::move(server_address)), answer_bound_(answer_bound) {}

CupsChangeSource::~CupsChangeSource() {
  // Unsubscribes first, so no signal reaches heard() while the object is being destroyed.
  if (bus_ != nullptr) {
    g_dbus_connection_signal_unsubscribe(bus_, signal_id_);
    g_object_unref(bus_);
  }
  // Cancels each subscription at the scheduler instead of waiting out its lease. If the scheduler
  // cannot be reached, the subscriptions expire by themselves within kLeaseSeconds.
  if (subscriptions_.empty()) return;
  Bound silence;
  const Http http = connect(server_address_, answer_bound_, silence);
  if (!http) return;
  const std::string uri = uri_of("");
  for (const int id : subscriptions_) {
    ipp_t* request = request_for(IPP_OP_CANCEL_SUBSCRIPTION, "ipp://localhost/");
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
    ippDelete(cupsDoRequest(http.get(), request, "/"));
  }
}

void CupsChangeSource::start(std::function<void(std::string_view printer)> changed) {
  changed_ = std::move(changed);
}

struct NotifierSignal {
  static void on_signal(GDBusConnection* /*bus*/, const char* /*sender*/, const char* /*path*/,
                        const char* /*interface*/, const char* /*signal*/, GVariant* parameters,
                        void* self);
};

void NotifierSignal::on_signal(GDBusConnection* /*bus*/, const char* /*sender*/,
                               const char* /*path*/, const char* /*interface*/,
                               const char* /*signal*/, GVariant* parameters, void* self) {
  // Printer and job signals carry (text, printer-uri, printer-name, ...).
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE_TUPLE) ||
      g_variant_n_children(parameters) < 3) {
    return;
  }
  // Child 2 is the printer name. A tuple with fewer than three children has already been turned
  // away above.
  GVariant* name = g_variant_get_child_value(parameters, 2);
  if (g_variant_is_of_type(name, G_VARIANT_TYPE_STRING)) {
    static_cast<CupsChangeSource*>(self)->heard(g_variant_get_string(name, nullptr));
  }
  g_variant_unref(name);
}

bool CupsChangeSource::listen() {
  // Only the first call tries the bus. Later calls report that outcome without retrying, so a
  // missing system bus is not looked for again.
  if (listening_tried_) return bus_ != nullptr;
  listening_tried_ = true;
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (bus_ == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // Without a main context of its own, this thread's signals are dispatched by the program's
  // main loop.
  signal_id_ = g_dbus_connection_signal_subscribe(
      bus_, nullptr, "org.cups.cupsd.Notifier", nullptr, "/org/cups/cupsd/Notifier", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &NotifierSignal::on_signal, this, nullptr);
  return true;
}

bool CupsChangeSource::watch(std::string_view printer) {
  const std::lock_guard lock(mutex_);
  // Before start() there is no callback to deliver to, and without the bus no signal could arrive.
  // In either case false leaves the caller to ask the spooler itself.
  if (!changed_ || !listen()) return false;
  Bound silence;
  const Http http = connect(server_address_, answer_bound_, silence);
  if (!http) return false;
  const std::string uri = uri_of(printer);
  ipp_t* request = request_for(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS, uri.c_str());
  ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_URI, "notify-recipient-uri", nullptr,
               "dbus://");
  static const char* const kEvents[] = {"printer-state-changed", "printer-stopped",
                                        "job-created",           "job-completed",
                                        "job-state-changed",     "job-stopped"};
  ippAddStrings(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", std::size(kEvents),
                nullptr, kEvents);
  ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                kLeaseSeconds);
  ipp_t* answer = cupsDoRequest(http.get(), request, "/");
  // A failed request, or an answer without an id, gives no positive id, so nothing is recorded and
  // the watch fails.
  const int id =
      ippGetInteger(ippFindAttribute(answer, "notify-subscription-id", IPP_TAG_INTEGER), 0);
  ippDelete(answer);
  if (id <= 0) return false;
  subscriptions_.push_back(id);
  return true;
}

void CupsChangeSource::renew() {
  const std::lock_guard lock(mutex_);
  // Each renewal resets the lease to kLeaseSeconds. If renewals stop, the scheduler drops the
  // subscription and no more signals arrive. A failed renewal is not reported to the caller.
  if (subscriptions_.empty()) return;
  Bound silence;
  const Http http = connect(server_address_, answer_bound_, silence);
  if (!http) return;
  for (const int id : subscriptions_) {
    ipp_t* request = request_for(IPP_OP_RENEW_SUBSCRIPTION, "ipp://localhost/");
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
    ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                  kLeaseSeconds);
    ippDelete(cupsDoRequest(http.get(), request, "/"));
  }
}

}  // namespace tamsel::print
