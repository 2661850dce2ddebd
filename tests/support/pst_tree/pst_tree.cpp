// pst_tree ARCHIVE [--subjects] [--max-subjects N]
//
// Opens ARCHIVE with the PST reader and prints the folder tree under the mail root: each
// folder with its message count, and with --subjects the class, subject, recipient and
// attachment counts of every message (at most N per folder, 20 by default). Folders are
// read as the import reads them: messages first, then sub-folders in hierarchy order.
// Exits with 1 when the archive cannot be opened and 2 when a folder or message could not
// be read; everything that could be read is printed either way.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "pst/messaging/open_store.h"

namespace {

constexpr pst::PropertyId kPidTagSubject = 0x0037;
// Real folder trees are a handful of levels deep; a damaged one must not exhaust the stack.
constexpr int kMaxDepth = 64;

struct Options {
  bool subjects = false;
  std::size_t max_subjects = 20;
};

struct Totals {
  std::size_t folders = 0;
  std::size_t messages = 0;
  std::size_t failures = 0;
};

std::string text_of(const pst::PropertyValue* value) {
  std::string out;
  if (value == nullptr) return "(none)";
  if (auto* bytes = value->get<pst::PropertyType::String8>()) {
    pst::format_string8_value(*bytes, out);
  } else if (auto* units = value->get<pst::PropertyType::Unicode>()) {
    pst::format_unicode_value(*units, out);
  } else {
    out = "(not text)";
  }
  return out;
}

std::size_t row_count(const std::shared_ptr<pst::TableContext>& table) {
  return table ? table->rows().size() : 0;
}

void print_message(pst::PstStore& store, std::uint32_t row_id, int depth, Totals& totals) {
  std::string indent(static_cast<std::size_t>(depth) * 2 + 2, ' ');
  auto entry_id = pst::entry_id_for_node(store.properties(), pst::NodeId(row_id));
  if (!entry_id.ok()) {
    ++totals.failures;
    std::printf("%s! message %u: %s\n", indent.c_str(), row_id, entry_id.error().text().c_str());
    return;
  }
  auto message = store.open_message(entry_id.value());
  if (!message.ok()) {
    ++totals.failures;
    std::printf("%s! message %u: %s\n", indent.c_str(), row_id, message.error().text().c_str());
    return;
  }
  const auto& m = *message.value();
  auto cls = pst::message_class(m.properties());
  std::printf("%s- [%s] %s (%zu recipients, %zu attachments)\n", indent.c_str(),
              cls.ok() ? cls.value().c_str() : "?",
              text_of(pst::find_property(m.properties(), kPidTagSubject)).c_str(),
              row_count(m.recipient_table()), row_count(m.attachment_table()));
}

void walk(pst::PstStore& store, const pst::EntryId& entry_id, int depth, const Options& options,
          std::set<std::uint32_t>& visited, Totals& totals) {
  std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  if (depth > kMaxDepth) {
    ++totals.failures;
    std::printf("%s(deeper than %d levels, not followed)\n", indent.c_str(), kMaxDepth);
    return;
  }
  if (!visited.insert(entry_id.node.value()).second) {
    std::printf("%s(folder %u again, not followed)\n", indent.c_str(), entry_id.node.value());
    return;
  }
  auto folder = store.open_folder(entry_id);
  if (!folder.ok()) {
    ++totals.failures;
    std::printf("%s! folder %u: %s\n", indent.c_str(), entry_id.node.value(),
                folder.error().text().c_str());
    return;
  }
  auto& f = *folder.value();
  ++totals.folders;
  auto name = pst::folder_display_name(f.properties());
  auto contents = f.contents_table();
  std::size_t count = row_count(contents);
  totals.messages += count;
  std::printf("%s%s (%zu messages)\n", indent.c_str(),
              name.ok() ? name.value().c_str() : "Unnamed folder", count);
  if (options.subjects && contents) {
    std::size_t shown = 0;
    for (const pst::TableRow& row : contents->rows()) {
      if (shown++ == options.max_subjects) {
        std::printf("%s  ... %zu more\n", indent.c_str(), count - options.max_subjects);
        break;
      }
      print_message(store, row.id, depth, totals);
    }
  }
  if (auto hierarchy = f.hierarchy_table()) {
    for (const pst::TableRow& row : hierarchy->rows()) {
      auto child = pst::entry_id_for_node(store.properties(), pst::NodeId(row.id));
      if (!child.ok()) {
        ++totals.failures;
        continue;
      }
      walk(store, child.value(), depth + 1, options, visited, totals);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ARCHIVE [--subjects] [--max-subjects N]\n", argv[0]);
    return 64;
  }
  Options options;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--subjects") {
      options.subjects = true;
    } else if (arg == "--max-subjects" && i + 1 < argc) {
      options.subjects = true;
      options.max_subjects = std::strtoul(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "unknown option: %s\n", argv[i]);
      return 64;
    }
  }
  auto store = pst::open_store(argv[1]);
  if (!store.ok()) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[1], store.error().text().c_str());
    return 1;
  }
  auto root = pst::ipm_sub_tree_entry_id(store.value()->properties());
  if (!root.ok()) {
    std::fprintf(stderr, "no mail root: %s\n", root.error().text().c_str());
    return 1;
  }
  std::set<std::uint32_t> visited;
  Totals totals;
  walk(*store.value(), root.value(), 0, options, visited, totals);
  std::printf("%zu folders, %zu messages, %zu unreadable\n", totals.folders, totals.messages,
              totals.failures);
  return totals.failures == 0 ? 0 : 2;
}
