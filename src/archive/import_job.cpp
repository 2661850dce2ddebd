/*
 * Runs the import_archive command. ImportClaim guards the shared ArchiveControl flags so that only
 * one import runs at a time. import_archive_job picks or checks the path and walks the archive,
 * and import_job_answer turns the outcome into the command's answer. run_import_archive chains
 * these three steps in that order, and it turns an exception from the job into the worker-failed
 * text once the claim is released.
 */
#include "src/archive/import_job.h"

#include <system_error>

#include "src/archive/import_texts.h"

namespace quillmarsh::archive {
namespace {

// Folds only the ASCII letters A to Z; every other byte must match exactly, so "PST" and "pSt"
// both match "pst".
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<ImportClaim> ImportClaim::acquire(std::shared_ptr<ArchiveControl> control) {
  // exchange returns the previous value, so of two racing callers only the one that sees false
  // gets the claim. The loser returns before it touches the cancel flag, which leaves a running
  // import's cancel request intact.
  if (control->import_running.exchange(true)) return nullptr;
  // Drops a cancel that was requested while no import was running, so that it cannot stop this
  // one.
  control->cancel_requested->store(false);
  return std::unique_ptr<ImportClaim>(new ImportClaim(std::move(control)));
}

ImportClaim::~ImportClaim() { finish(false); }

void ImportClaim::finish(bool normal) {
  // control_ is reset after the first call, so the destructor does nothing after an explicit
  // finish.
  if (!control_) return;
  // After a normal end, the cancel flag is left as the job saw it; acquire clears it again before
  // the next import.
  if (!normal) control_->cancel_requested->store(false);
  control_->import_running.store(false);
  control_.reset();
}

bool is_pst_archive_path(const std::filesystem::path& path) {
  std::error_code error;
  // Only regular files: a FIFO or a device with the right name would block the walk.
  if (!std::filesystem::is_regular_file(path, error)) return false;
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  // dot == 0 rejects a name that is only an extension, such as ".pst".
  if (dot == std::string::npos || dot == 0) return false;
  return equals_ascii_case_insensitive(std::string_view(name).substr(dot + 1),
                                       kDialogFilterExtension);
}

ImportJobResult import_archive_job(const FilePicker& pick, db::DatabaseState& database,
                                   const std::atomic<bool>& cancel, const std::string& case_id,
                                   const std::optional<std::string>& path,
                                   const WalkOptions& options) {
  std::filesystem::path archive;
  if (!path) {
    // A missing picker is treated like a dismissed dialog and leads to the null answer.
    auto chosen = pick ? pick() : std::nullopt;
    if (!chosen) return std::optional<ArchiveImportSummary>();
    archive = std::move(*chosen);
  } else {
    archive = *path;
    // Only a given path must pass the file and extension test; a file the user picked is used as
    // it is.
    if (!is_pst_archive_path(archive)) return std::string(kChoosePstFileText);
  }
  auto walked = import_pst_archive(archive, case_id, database, cancel, options);
  if (auto* failure = std::get_if<std::string>(&walked)) return std::move(*failure);
  return std::optional<ArchiveImportSummary>(std::get<ArchiveImportSummary>(std::move(walked)));
}

CommandAnswer import_job_answer(const ImportJobResult& result) {
  if (const auto* failure = std::get_if<std::string>(&result)) {
    return CommandAnswer::failure(*failure);
  }
  const auto& summary = std::get<std::optional<ArchiveImportSummary>>(result);
  return CommandAnswer::success(summary ? summary_json(*summary) : "null");
}

CommandAnswer run_import_archive(std::shared_ptr<ArchiveControl> control,
                                 std::shared_ptr<db::DatabaseState> database,
                                 const std::string& case_id, const std::optional<std::string>& path,
                                 const FilePicker& pick, const WalkOptions& options) {
  auto claim = ImportClaim::acquire(control);
  if (!claim) return CommandAnswer::failure(kAlreadyImportingText);
  std::optional<CommandAnswer> answer;
  try {
    answer = import_job_answer(
        import_archive_job(pick, *database, *control->cancel_requested, case_id, path, options));
  } catch (...) {
  }
  // answer holds a value only if the job returned, so after an exception the claim ends as
  // abnormal, which also clears the cancel flag.
  claim->finish(answer.has_value());
  return answer ? std::move(*answer) : CommandAnswer::failure(kWorkerFailedText);
}

}  // namespace quillmarsh::archive
