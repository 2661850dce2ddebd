/*
 * Keeps the error list bounded and turns a summary into the compact JSON object carried by both
 * the progress events and the command answer.
 */
#include "src/archive/import_summary.h"

#include <nlohmann/json.hpp>

namespace quillmarsh::archive {

void ArchiveImportSummary::add_error(std::string text) {
  // Once kMaxImportErrors texts are held, any further text is dropped without notice.
  if (errors.size() < kMaxImportErrors) errors.push_back(std::move(text));
}

std::string summary_json(const ArchiveImportSummary& summary) {
  nlohmann::ordered_json value;
  value["imported"] = summary.imported;
  value["duplicates"] = summary.duplicates;
  value["failed"] = summary.failed;
  value["skipped"] = summary.skipped;
  value["folder"] = summary.folder;
  value["cancelled"] = summary.cancelled;
  value["errors"] = summary.errors;
  // Replacement instead of a throw: a summary must always be sendable.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quillmarsh::archive
