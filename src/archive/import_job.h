// The import_archive command around the walk: the one-import-at-a-time claim on
// ArchiveControl, the blocking job (open-file dialog or path test, then the walk) and the
// command's answer.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "src/archive/import_summary.h"
#include "src/archive/pst_walk.h"
#include "src/db/database_state.h"
#include "src/lib/archive_control.h"
#include "src/lib/command_answer.h"

namespace quillmarsh::archive {

// The running import's hold on `import_running`. Taking it sets the flag (an atomic swap,
// so one of two racing imports wins) and clears the cancel flag; ending it clears the flag
// again, on every path. An import that ends abnormally also clears the cancel flag.
class ImportClaim {
 public:
  // The claim, or null when an import is already running (then no flag is changed).
  static std::unique_ptr<ImportClaim> acquire(std::shared_ptr<ArchiveControl> control);
  ImportClaim(const ImportClaim&) = delete;
  ImportClaim& operator=(const ImportClaim&) = delete;
  // An end without finish() counts as abnormal.
  ~ImportClaim();

  // Ends the claim; `normal` says whether the job returned.
  void finish(bool normal);

 private:
  explicit ImportClaim(std::shared_ptr<ArchiveControl> control) : control_(std::move(control)) {}
  std::shared_ptr<ArchiveControl> control_;
};

// Shows the open-file dialog; none when the user dismissed it.
using FilePicker = std::function<std::optional<std::filesystem::path>()>;

// The job's result: a summary, none for a dismissed dialog, or a fixed failure text.
using ImportJobResult = std::variant<std::optional<ArchiveImportSummary>, std::string>;

// Whether `path` may be imported: an existing regular file whose extension is "pst" in any
// ASCII letter case.
bool is_pst_archive_path(const std::filesystem::path& path);

// The blocking job: asks with `pick` when there is no path, tests a given one, then walks
// the archive. Exceptions leave it unchanged; the caller answers them.
ImportJobResult import_archive_job(const FilePicker& pick, db::DatabaseState& database,
                                   const std::atomic<bool>& cancel, const std::string& case_id,
                                   const std::optional<std::string>& path,
                                   const WalkOptions& options);

// The command's answer for a job that returned.
CommandAnswer import_job_answer(const ImportJobResult& result);

// The whole command on the calling thread, once the arguments are read: claim, job, answer.
// For hosts without a runtime (the test host); the window's dispatcher runs the same steps
// with the job on the blocking pool.
CommandAnswer run_import_archive(std::shared_ptr<ArchiveControl> control,
                                 std::shared_ptr<db::DatabaseState> database,
                                 const std::string& case_id, const std::optional<std::string>& path,
                                 const FilePicker& pick, const WalkOptions& options);

}  // namespace quillmarsh::archive
