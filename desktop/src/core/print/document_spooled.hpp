// Whether a document an engine printed reached the spooler, when the engine did not say so in
// time: this user's jobs from this computer on the printer before the engine was asked to print,
// against those there now. A job that is new there is the document's.
#pragma once

#include <string_view>
#include <vector>

#include "core/print/spooler.hpp"

namespace tamsel::print {

struct OwnJobsBefore {
  bool known = false;  // false: the spooler could not list them
  std::vector<JobNumber> ids;
};

OwnJobsBefore own_jobs_before(Spooler& spooler, std::string_view printer);

enum class DocumentSpooled {
  kQueued,     // a new job is waiting or printing
  kPrinted,    // a new job has been printed
  kCancelled,  // a new job was taken off or given up on
  kNotSeen,    // no new job (yet): the engine may still hand it over
  kUnknown,    // the spooler cannot tell
};

DocumentSpooled find_document_job(Spooler& spooler, std::string_view printer,
                                  const OwnJobsBefore& before);

}  // namespace tamsel::print
