// The document printer seam: prints a server document, loaded out of sight in the window's own
// session, to a named printer without any dialog. One backend per platform (a hidden WebKitGTK
// web view on Linux).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tamsel::shell {

enum class PageOrientation { kPortrait, kLandscape };

// A sheet as the printer takes it, portrait side up. `name` is the page's word for it ("A4",
// "roll-80mm") or "custom" for a size given in millimetres.
struct PaperSize {
  std::string name;
  double width_mm = 0;
  double height_mm = 0;
};

struct PageMargins {
  double top_mm = 0;
  double right_mm = 0;
  double bottom_mm = 0;
  double left_mm = 0;
};

// One document to print; every field already checked.
struct DocumentJob {
  std::string address;  // https on the server host
  std::string printer;  // the queue's name exactly as the page sent it
  int copies = 1;
  PaperSize paper;
  PageOrientation orientation = PageOrientation::kPortrait;
  std::optional<PageMargins> margins;  // none: the paper's own default margins
  std::string media;  // the printer's own name for the paper, when it names its papers
};

// What a document job that reached the spooler did.
struct DocumentPrinted {
  std::optional<int> pages;          // when the engine said how many it laid out (one copy)
  std::optional<std::uint32_t> job;  // this user's job at the spooler, when it was found
};

// Called exactly once per job, from any thread: the spooler has the job, or the page's text.
using DocumentDone = std::move_only_function<void(Result<DocumentPrinted>)>;

class DocumentPrinter {
 public:
  DocumentPrinter() = default;
  DocumentPrinter(const DocumentPrinter&) = delete;
  DocumentPrinter& operator=(const DocumentPrinter&) = delete;
  virtual ~DocumentPrinter() = default;

  // May be called from any thread. Jobs print one after another in the order they arrive; the
  // window and its page never change.
  virtual void print(DocumentJob job, DocumentDone done) = 0;
};

}  // namespace tamsel::shell
