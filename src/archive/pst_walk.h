// The folder walk of an archive import: opens the PST store, visits its mail folders last in,
// first out (a folder's own messages before its sub-folders, sub-folders in reverse table
// order, each node once), stores every e-mail message through save_pst_message and reports
// progress after each opened folder and each handled contents row.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "src/archive/import_summary.h"
#include "src/archive/save_pst_message.h"
#include "src/db/database_state.h"

namespace quillmarsh::archive {

// Receives the JSON form of the summary. Called on the walk's thread; it must not wait for
// the page, and an exception from it ends the import abnormally.
using ProgressSink = std::function<void(std::string summary_json)>;

struct WalkOptions {
  ProgressSink progress;
  // The clock of `imported_at`; empty for the real one.
  Clock clock;
};

// The summary, or the text of an archive that cannot be read at all. The database is locked
// for one message at a time, so other users of the connection run between messages.
// `cancel` is read before each folder and each contents row.
std::variant<ArchiveImportSummary, std::string> import_pst_archive(
    const std::filesystem::path& path, std::string_view case_id, db::DatabaseState& database,
    const std::atomic<bool>& cancel, const WalkOptions& options = {});

// The archive's file name for `original_filename`: the path's last component as UTF-8, ill-
// formed bytes replaced by U+FFFD; empty when the path has none.
std::string archive_file_name(const std::filesystem::path& path);

}  // namespace quillmarsh::archive
