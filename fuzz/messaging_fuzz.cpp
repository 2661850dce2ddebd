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
#include <type_traits>
#include <vector>

#include "pst/byte_cursor.h"
#include "pst/crc.h"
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
constexpr std::size_t kMaxPages = 256;

template <class Entry>
void collect(PstFormat format, PstReader& reader, std::uint64_t offset, bool node_tree, int depth,
             std::vector<Entry>& out, std::size_t& pages) {
  if (depth > kMaxBTreeDepth || ++pages > kMaxPages) return;
  auto page = node_tree ? read_node_btree_page(format, reader, offset)
                        : read_block_btree_page(format, reader, offset);
  if (!page) return;
  if (const auto* inner = page->intermediate()) {
    for (const BTreeEntry& e : inner->entries) {
      collect(format, reader, e.child.index, node_tree, depth + 1, out, pages);
    }
    return;
  }
  if constexpr (std::is_same_v<Entry, BlockBTreeEntry>) {
    if (page->block_entries()) {
      out.insert(out.end(), page->block_entries()->begin(), page->block_entries()->end());
    }
  }
}

void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::size_t round64(std::size_t n) { return (n + 63) / 64 * 64; }

// Rewrites every CRC the reader checks: header, B-tree and density pages, and the blocks the
// block B-tree lists.
std::vector<std::uint8_t> repair_crcs(std::vector<std::uint8_t> bytes) {
  if (bytes.size() < 564) return bytes;
  std::uint16_t version = static_cast<std::uint16_t>(load_le(bytes, 10, 2));
  PstFormat format = version == 23 ? PstFormat::Unicode : PstFormat::Ansi;
  const FormTraits& t = traits_of(format);
  put_u32(bytes, 4, compute_crc(0, std::span(bytes).subspan(8, 471)));
  if (format == PstFormat::Unicode) {
    put_u32(bytes, 524, compute_crc(0, std::span(bytes).subspan(8, 516)));
  }
  const std::size_t page_crc_at = format == PstFormat::Unicode ? 500 : 508;
  for (std::size_t at = 0x4200; at + kPageSize <= bytes.size(); at += kPageSize) {
    std::uint8_t type = bytes[at + t.page_crc_size];
    if (type >= 0x80 && type <= 0x86 && bytes[at + t.page_crc_size + 1] == type) {
      put_u32(bytes, at + page_crc_at,
              compute_crc(0, std::span(bytes).subspan(at, t.page_crc_size)));
    }
  }
  PstReader reader = PstReader::from_bytes(bytes);
  auto header = read_header(format, reader);
  if (!header) return bytes;
  std::vector<BlockBTreeEntry> blocks;
  std::size_t pages = 0;
  collect(format, reader, header->root.block_btree.index, false, 0, blocks, pages);
  const std::size_t block_crc_at = format == PstFormat::Unicode ? 4 : 8;
  for (const BlockBTreeEntry& b : blocks) {
    std::size_t cb = b.size;
    if (cb > t.max_block_data_size || b.block.index > bytes.size()) continue;
    std::size_t rounded = round64(cb + t.block_trailer_size);
    if (rounded > bytes.size() - b.block.index) continue;
    std::size_t trailer = b.block.index + rounded - t.block_trailer_size;
    if (b.block.block.is_internal() && cb >= 4) {
      std::uint8_t type = bytes[b.block.index];
      std::uint8_t level = bytes[b.block.index + 1];
      std::size_t count = load_le(bytes, b.block.index + 2, 2);
      std::size_t header_size = type == 0x02 ? t.sub_node_header_size : kInternalBlockHeaderSize;
      std::size_t entry = type == 0x02 ? (level == 0 ? t.slentry_size : t.sientry_size) : t.id_size;
      std::size_t used = header_size + count * entry + t.block_trailer_size;
      trailer = b.block.index + cb + (round64(used) - used);
      if (trailer + t.block_trailer_size > b.block.index + rounded) continue;
    }
    put_u32(bytes, trailer + block_crc_at,
            compute_crc(0, std::span(bytes).subspan(b.block.index, cb)));
  }
  return bytes;
}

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
  if (data[0] & 1) bytes = repair_crcs(std::move(bytes));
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
