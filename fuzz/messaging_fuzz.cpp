// Fuzz target for the messaging layer: arbitrary bytes are opened as a message store and
// walked as the import walks it: the store's properties and mail root, every folder of the
// hierarchy with its three tables, and every message of a contents table with its recipient
// and attachment rows, each cell decoded; then the named-property map and the search update
// queue. The first byte picks a mode: with bit 0 set the harness repairs the header, page and
// block CRCs first, so that mutations reach the structures behind them. Work is bounded so
// that one input never runs long.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "fuzz/crc_repair.h"
#include "pst/messaging/entry_id.h"
#include "pst/messaging/folder.h"
#include "pst/messaging/message.h"
#include "pst/messaging/named_prop.h"
#include "pst/messaging/search/search_update_queue.h"
#include "pst/messaging/store.h"

namespace {

using namespace pst;

constexpr std::size_t kMaxFolders = 24;
constexpr std::size_t kMaxMessages = 48;
constexpr std::size_t kMaxRows = 64;

// Splits and decodes up to kMaxRows rows of a table.
void read_table(const std::shared_ptr<TableContext>& table) {
  if (!table) return;
  std::size_t n = 0;
  for (const TableRow& row : table->rows()) {
    if (++n > kMaxRows) break;
    auto cells = row_columns(row, table->info());
    if (!cells) continue;
    const auto& columns = table->info().columns;
    for (std::size_t i = 0; i < cells->size() && i < columns.size(); ++i) {
      if ((*cells)[i]) (void)table->read_column(*(*cells)[i], columns[i].prop_type);
    }
  }
}

struct Budget {
  std::size_t folders = 0;
  std::size_t messages = 0;
};

void walk(PstStore& store, const EntryId& entry_id, std::set<std::uint32_t>& visited,
          Budget& budget) {
  if (budget.folders >= kMaxFolders || !visited.insert(entry_id.node.value()).second) return;
  ++budget.folders;
  auto folder = store.open_folder(entry_id);
  if (!folder) return;
  (void)folder_display_name((*folder)->properties());
  read_table((*folder)->associated_contents_table());
  if (auto contents = (*folder)->contents_table()) {
    read_table(contents);
    for (const TableRow& row : contents->rows()) {
      if (budget.messages >= kMaxMessages) break;
      ++budget.messages;
      auto id = entry_id_for_node(store.properties(), NodeId(row.id));
      if (!id) continue;
      auto message = store.open_message(*id);
      if (!message) continue;
      (void)message_class((*message)->properties());
      read_table((*message)->recipient_table());
      read_table((*message)->attachment_table());
    }
  }
  if (auto hierarchy = (*folder)->hierarchy_table()) {
    read_table(hierarchy);
    for (const TableRow& row : hierarchy->rows()) {
      auto id = entry_id_for_node(store.properties(), NodeId(row.id));
      if (id) walk(store, *id, visited, budget);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  if (data[0] & 1) bytes = pst_fuzz::repair_crcs(std::move(bytes));
  auto opened = open_store_bytes(std::move(bytes));
  if (!opened) return 0;
  std::shared_ptr<PstStore> store = std::move(opened).value();
  (void)store->unique_value();
  read_table(store->root_hierarchy_table().ok() ? store->root_hierarchy_table().value() : nullptr);
  std::set<std::uint32_t> visited;
  Budget budget;
  if (auto root = ipm_sub_tree_entry_id(store->properties())) {
    walk(*store, *root, visited, budget);
    // The same entry id opened as a message exercises the type and store checks.
    (void)store->open_message(*root, std::vector<PropertyId>{0x001A});
  }
  (void)store->named_property_map();
  if (auto queue = store->search_update_queue()) (void)(*queue)->updates().size();
  return 0;
}
