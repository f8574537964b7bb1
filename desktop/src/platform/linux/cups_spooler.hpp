// The spooler seam on CUPS: queues, the default destination and raw jobs of the scheduler that
// libcups finds (CUPS_SERVER, client.conf, else the local scheduler). Error numbers are IPP
// status codes from cupsLastError(), so messages read "(CUPS error 1030)".
//
// Holds no mutable state: one instance serves concurrent calls from any number of threads, and
// each call uses a scheduler connection of its own that it closes before returning.
#pragma once

#include <string>

#include "core/print/spooler.hpp"

namespace tamsel::print {

class CupsSpooler final : public Spooler {
 public:
  // The scheduler libcups finds, looked up at every call.
  CupsSpooler() = default;
  // A fixed scheduler: a domain socket path ("/run/cups/cups.sock") or "host[:port]".
  explicit CupsSpooler(std::string server_address);

  std::string_view error_word() const override { return "CUPS"; }
  std::string default_printer_name() override;
  std::size_t printer_list_size() override;
  std::expected<std::vector<std::string>, SpoolerErrorNumber> fetch_printer_list(
      std::size_t size) override;
  std::expected<std::unique_ptr<PrinterHandle>, SpoolerErrorNumber> open_printer(
      std::string_view printer_name) override;

 private:
  std::string server_address_;
};

}  // namespace tamsel::print
