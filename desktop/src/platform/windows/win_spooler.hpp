// The Windows print spooler (winspool) behind the spooler seam. Each call maps onto one
// winspool function; error numbers are GetLastError, read right after the failing call.
#pragma once

#include "core/print/spooler.hpp"

namespace tamsel::print {

class WinSpooler final : public Spooler {
 public:
  std::string_view error_word() const override { return "Windows"; }
  std::string default_printer_name() override;
  std::size_t printer_list_size() override;
  std::expected<std::vector<std::string>, SpoolerErrorNumber> fetch_printer_list(
      std::size_t size) override;
  std::expected<std::unique_ptr<PrinterHandle>, SpoolerErrorNumber> open_printer(
      std::string_view printer_name) override;
};

}  // namespace tamsel::print
