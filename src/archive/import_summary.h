// The running record of one archive import: its counters, the folder being read, whether it
// was stopped, and at most kMaxImportErrors error texts. Every archive-progress event carries
// it and import_archive answers it at the end, always in the JSON form below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmarsh::archive {

// Bounds the list the page shows; later failures are only counted.
inline constexpr std::size_t kMaxImportErrors = 20;

struct ArchiveImportSummary {
  std::uint64_t imported = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  std::string folder;
  bool cancelled = false;
  std::vector<std::string> errors;

  // Adds `text` while the list holds fewer than kMaxImportErrors texts.
  void add_error(std::string text);
};

// The compact JSON object of the seven fields in their declared order. Every text in a
// summary is valid UTF-8 (the walk and the mapping make it so).
std::string summary_json(const ArchiveImportSummary& summary);

}  // namespace quillmarsh::archive
