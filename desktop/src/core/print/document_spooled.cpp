/*
 * Works out which print job is the document by comparing two listings of the printer's own jobs.
 * own_jobs_before must run before the engine is asked to print. find_document_job then reads the
 * current listing from its end and takes the first job whose number was not in the earlier one. A
 * listing that fails on either side gives kUnknown.
 */
#include "core/print/document_spooled.hpp"

#include <algorithm>
#include <ranges>

namespace tamsel::print {

OwnJobsBefore own_jobs_before(Spooler& spooler, std::string_view printer) {
  auto jobs = spooler.own_jobs(printer);
  // The default value has known false, so a later find_document_job answers kUnknown rather than
  // taking every job as new.
  if (!jobs) return {};
  OwnJobsBefore before{true, {}};
  for (const OwnJob& job : *jobs) before.ids.push_back(job.id);
  return before;
}

DocumentSpooled find_document_job(Spooler& spooler, std::string_view printer,
                                  const OwnJobsBefore& before) {
  if (!before.known) return DocumentSpooled::kUnknown;
  auto jobs = spooler.own_jobs(printer);
  if (!jobs) return DocumentSpooled::kUnknown;
  // The newest new job: an engine that handed the document over twice printed it twice anyway.
  for (const OwnJob& job : std::ranges::reverse_view(*jobs)) {
    // A job number already listed before belongs to an earlier print, not to this document.
    if (std::ranges::find(before.ids, job.id) != before.ids.end()) continue;
    switch (job.end) {
      case JobEnd::kWaiting:
        return DocumentSpooled::kQueued;
      case JobEnd::kPrinted:
        return DocumentSpooled::kPrinted;
      case JobEnd::kCancelled:
      case JobEnd::kAborted:
        return DocumentSpooled::kCancelled;
    }
  }
  return DocumentSpooled::kNotSeen;
}

}  // namespace tamsel::print
