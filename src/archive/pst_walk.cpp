/*
 * Walks the mail folders of an opened PST store and saves each e-mail message into the database.
 * import_pst_archive opens the store, finds the mail root entry id and hands it to a Walk. The
 * Walk's run pops folders from a stack, and each contents row goes through handle_row, which
 * checks the message class, opens the message and saves it under the database lock. Every row
 * result raises one counter in the shared summary_. After each opened folder and each row, emit
 * sends the summary as JSON to the progress sink.
 */
#include "src/archive/pst_walk.h"

#include <fmt/format.h>

#include <optional>
#include <unordered_set>
#include <vector>

#include "src/archive/import_texts.h"
#include "src/db/utf8.h"

namespace quillmarsh::archive {
namespace {

// The test is a case-sensitive prefix with no word boundary: "IPM.Notes" and "IPM.Note.SMIME"
// pass, while "ipm.note" and "REPORT.IPM.Note.NDR" do not.
constexpr std::string_view kMailClassPrefix = "IPM.Note";

// parent_path is the summary path of the folder that pushed this entry; the folder's own path
// becomes parent_path + "/" + its name.
struct PendingFolder {
  pst::EntryId entry_id;
  std::string parent_path;
};

bool is_mail_class(std::string_view message_class) {
  return message_class.starts_with(kMailClassPrefix);
}

// read_contents maps each result to exactly one summary counter.
enum class RowResult { kImported, kDuplicate, kSkipped, kFailed };

class Walk {
 public:
  Walk(pst::PstStore& store, std::string_view case_id, db::DatabaseState& database,
       const std::atomic<bool>& cancel, const WalkOptions& options, std::string file_name)
      : store_(store),
        case_id_(case_id),
        database_(database),
        cancel_(cancel),
        options_(options),
        file_name_(std::move(file_name)) {}

  ArchiveImportSummary run(const pst::EntryId& mail_root) {
    std::vector<PendingFolder> stack;
    stack.push_back({mail_root, std::string()});
    // visited is keyed by node value, so a folder listed in two hierarchy tables is read only the
    // first time it is popped.
    std::unordered_set<std::uint32_t> visited;
    while (!stack.empty()) {
      PendingFolder entry = std::move(stack.back());
      stack.pop_back();
      // Cancel is checked after the pop, so a folder that is stopped here is neither opened nor
      // counted.
      if (cancel_.load()) {
        summary_.cancelled = true;
        break;
      }
      if (!visited.insert(entry.entry_id.node.value()).second) continue;
      auto folder = store_.open_folder(entry.entry_id);
      // A folder that cannot be opened counts as failed with no event; for an unopenable mail root
      // the summary's folder stays empty.
      if (!folder) {
        summary_.add_error(
            fmt::format("Could not read folder node {}", entry.entry_id.node.value()));
        ++summary_.failed;
        continue;
      }
      auto name = pst::folder_display_name((*folder)->properties());
      // A root named "R" with an empty parent gives "/R"; its child "A" gives "/R/A". Child
      // entries and the rows' original_filename both use this path.
      summary_.folder = fmt::format("{}/{}", entry.parent_path,
                                    name ? std::string_view(*name) : kUnnamedFolderText);
      emit();
      // Sub-folders are pushed before the contents are read but are popped only afterwards, and
      // the last hierarchy row is popped first.
      push_sub_folders(**folder, stack);
      // false means cancel was seen during the rows; the walk then ends and leaves the rest of the
      // stack unvisited.
      if (!read_contents(**folder)) break;
    }
    return std::move(summary_);
  }

 private:
  void emit() {
    if (options_.progress) options_.progress(summary_json(summary_));
  }

  // A missing hierarchy table adds nothing. A row without an entry id counts as failed but adds no
  // error text.
  void push_sub_folders(pst::PstFolder& folder, std::vector<PendingFolder>& stack) {
    auto table = folder.hierarchy_table();
    if (!table) return;
    for (const pst::TableRow& row : table->rows()) {
      auto entry_id = pst::entry_id_for_node(store_.properties(), pst::NodeId(row.id));
      if (!entry_id) {
        ++summary_.failed;
        continue;
      }
      stack.push_back({*entry_id, summary_.folder});
    }
  }

  // Handles every contents row; false when the import was cancelled.
  bool read_contents(pst::PstFolder& folder) {
    auto table = folder.contents_table();
    if (!table) return true;
    // For example "a.pst" + "/R/A/A1"; when the path has no file name, only the folder path
    // remains.
    const std::string original_filename = file_name_ + summary_.folder;
    const pst::TableContextInfo& info = table->info();
    for (const pst::TableRow& row : table->rows()) {
      if (cancel_.load()) {
        summary_.cancelled = true;
        return false;
      }
      std::string failure;
      switch (handle_row(*table, info, row, original_filename, failure)) {
        case RowResult::kImported:
          ++summary_.imported;
          break;
        case RowResult::kDuplicate:
          ++summary_.duplicates;
          break;
        case RowResult::kSkipped:
          ++summary_.skipped;
          break;
        case RowResult::kFailed:
          ++summary_.failed;
          // Error texts stop being added at kMaxImportErrors, but failed keeps counting every row.
          if (summary_.errors.size() < kMaxImportErrors) {
            summary_.add_error(
                fmt::format("{}: message node {}: {}", summary_.folder, row.id, failure));
          }
          break;
      }
      // Skipped and failed rows send an event too, so the number of events is the number of
      // folders plus the number of rows handled.
      emit();
    }
    return true;
  }

  // The class is decided in two stages. A text class in the contents row that is not mail skips
  // the row without opening the message. A missing or non-text class cell leaves the decision to
  // the opened message's own class, and a missing class there also skips.
  RowResult handle_row(const pst::TableContext& table, const pst::TableContextInfo& info,
                       const pst::TableRow& row, const std::string& original_filename,
                       std::string& failure) {
    auto cells = pst::row_columns(row, info);
    if (!cells) {
      failure = kUnreadableIndexText;
      return RowResult::kFailed;
    }
    // The loop is bounded by both sizes in case the row and the column list disagree.
    for (std::size_t i = 0; i < cells->size() && i < info.columns.size(); ++i) {
      if (info.columns[i].prop_id != pst::kPidTagMessageClass || !(*cells)[i]) continue;
      auto value = table.read_column(*(*cells)[i], info.columns[i].prop_type);
      if (!value) {
        failure = kUnreadableItemTypeText;
        return RowResult::kFailed;
      }
      if (auto text = property_text(&*value); text && !is_mail_class(*text)) {
        return RowResult::kSkipped;
      }
      break;
    }
    auto entry_id = pst::entry_id_for_node(store_.properties(), pst::NodeId(row.id));
    if (!entry_id) {
      failure = kInvalidMessageText;
      return RowResult::kFailed;
    }
    auto message = store_.open_message(*entry_id);
    if (!message) {
      failure = kUnreadableMessageText;
      return RowResult::kFailed;
    }
    auto message_class = pst::message_class((*message)->properties());
    if (!message_class || !is_mail_class(*message_class)) return RowResult::kSkipped;

    SaveOutcome outcome;
    {
      // The lock covers one save only, so other users of the connection run between messages; a
      // broken guard fails the row without saving.
      db::DatabaseState::Guard guard = database_.lock();
      if (guard.broken()) {
        failure = kDatabaseUnavailableText;
        return RowResult::kFailed;
      }
      outcome = save_pst_message(guard.connection(), guard.statements(), **message, case_id_,
                                 original_filename, options_.clock);
    }
    // A string outcome is save_pst_message's own failure text, passed on unchanged.
    if (auto* text = std::get_if<std::string>(&outcome)) {
      failure = std::move(*text);
      return RowResult::kFailed;
    }
    return std::get<bool>(outcome) ? RowResult::kImported : RowResult::kDuplicate;
  }

  pst::PstStore& store_;
  // A view into the caller's case id, so the caller's string must outlive the walk.
  std::string_view case_id_;
  db::DatabaseState& database_;
  const std::atomic<bool>& cancel_;
  const WalkOptions& options_;
  const std::string file_name_;
  ArchiveImportSummary summary_;
};

}  // namespace

std::string archive_file_name(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  // A trailing separator, "." or ".." gives the empty name.
  if (name.empty() || name == "." || name == "..") return std::string();
  return db::lossy_utf8(name.native());
}

std::variant<ArchiveImportSummary, std::string> import_pst_archive(
    const std::filesystem::path& path, std::string_view case_id, db::DatabaseState& database,
    const std::atomic<bool>& cancel, const WalkOptions& options) {
  auto store = pst::open_store(path);
  if (!store) return std::string(kCannotReadPstText);
  auto mail_root = pst::ipm_sub_tree_entry_id((*store)->properties());
  if (!mail_root) return std::string(kNoMailRootText);
  // The store stays owned by this frame for the whole run, so the Walk can keep a reference to it.
  Walk walk(**store, case_id, database, cancel, options, archive_file_name(path));
  return walk.run(*mail_root);
}

}  // namespace quillmarsh::archive
