// Fuzzes the lists/tables/properties layer: arbitrary bytes as a node's heap blocks read as a
// property context or a table context, as one held property value, or as a whole archive
// whose nodes 0x21 (a property context) and 0x12D (a table context) are read.
//
// Input: mode byte, then the mode's bytes.
//   mode % 5 == 0: heap blocks as a property context
//   mode % 5 == 1, 2: heap blocks as a table context (Unicode, ANSI row index)
//   mode % 5 == 3: type byte (% 28), then one held value
//   mode % 5 == 4: a whole archive
// Heap blocks are written as (u16 length, bytes) pairs; a short last pair takes what is left.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pst/ltp/heap.h"
#include "pst/ltp/prop_context.h"
#include "pst/ltp/table_context.h"
#include "pst/ndb/read_write.h"

namespace {

using namespace pst;

std::vector<DataBlock> split_blocks(std::span<const std::uint8_t> in) {
  std::vector<DataBlock> blocks;
  while (!in.empty() && blocks.size() < 512) {
    std::size_t n = in.size() >= 2 ? (in[0] | in[1] << 8) : 0;
    in = in.subspan(std::min<std::size_t>(2, in.size()));
    n = std::min(n, in.size());
    blocks.emplace_back(std::vector<std::uint8_t>(in.begin(), in.begin() + n), BlockTrailer{},
                        NdbCryptMethod::None);
    in = in.subspan(n);
  }
  return blocks;
}

void property_context(std::vector<DataBlock> blocks) {
  auto heap = HeapOnNode::from_blocks(std::move(blocks));
  if (!heap.ok()) return;
  auto records = read_property_context(*heap);
  if (!records.ok()) return;
  BlockCache cache;
  PropertyNode node{*heap, std::nullopt, cache, nullptr};
  (void)build_property_map(property_records_by_id(std::move(*records)), nullptr, node);
}

void table_context(std::vector<DataBlock> blocks, std::size_t row_entry_size) {
  auto heap = HeapOnNode::from_blocks(std::move(blocks));
  if (!heap.ok()) return;
  auto item = heap->find_item(heap->header().user_root);
  if (!item.ok()) return;
  auto info = read_table_context_info(*item);
  if (!info.ok()) return;
  std::vector<TableRow> rows;
  if (info->rows_hnid && hnid_is_heap_id(*info->rows_hnid)) {
    auto matrix = heap->find_item(*info->rows_hnid);
    if (!matrix.ok()) return;
    const std::span<const std::uint8_t> one[] = {*matrix};
    auto split = split_table_rows(*info, one);
    if (!split.ok()) return;
    rows = std::move(*split);
  }
  (void)read_table_row_index(*heap, info->row_index, row_entry_size);
  for (const TableRow& row : rows) {
    auto cells = row_columns(row, *info);
    if (!cells.ok()) continue;
    for (std::size_t c = 0; c < cells->size(); ++c) {
      const auto& cell = (*cells)[c];
      if (!cell) continue;
      if (const auto* hid = std::get_if<HeapItemValue>(&*cell)) {
        auto bytes = heap->find_item(hid->hid);
        if (bytes.ok()) (void)decode_property_value(*bytes, info->columns[c].prop_type);
      }
    }
  }
}

void whole_file(std::span<const std::uint8_t> in) {
  auto file = PstFile::open_bytes(std::vector<std::uint8_t>(in.begin(), in.end()));
  if (!file.ok()) return;
  std::optional<NodeBTreeEntry> pc_node, tc_node;
  {
    auto guard = (*file)->lock();
    if (!guard.ok()) return;
    auto node_root = guard->read_node_btree_root();
    auto block_root = guard->read_block_btree_root();
    if (!node_root.ok() || !block_root.ok()) return;
    for (std::uint32_t nid : {0x21u, 0x12Du}) {
      auto entry = find_node_btree_entry(guard->format(), *node_root, guard->reader(), NodeId(nid),
                                         guard->node_page_cache());
      if (entry.ok()) (nid == 0x21 ? pc_node : tc_node) = *entry;
    }
    if (pc_node) {
      BlockAccess access = guard->block_access(*block_root);
      auto blocks = read_data_tree(access, pc_node->data.without_reserved_bit());
      if (blocks.ok()) {
        auto heap = HeapOnNode::from_blocks(std::move(*blocks));
        if (heap.ok()) {
          auto records = read_property_context(*heap);
          if (records.ok()) {
            BlockCache cache;
            PropertyNode node{*heap, pc_node->sub_node, cache, &access};
            (void)build_property_map(property_records_by_id(std::move(*records)), nullptr, node);
          }
        }
      }
    }
  }
  if (!tc_node) return;
  auto table = read_table_context(*file, tc_node->data, tc_node->sub_node);
  if (!table.ok()) return;
  for (const TableRow& row : (*table)->rows()) {
    auto cells = row_columns(row, (*table)->info());
    if (!cells.ok()) continue;
    for (std::size_t c = 0; c < cells->size(); ++c) {
      if ((*cells)[c]) {
        (void)(*table)->read_column(*(*cells)[c], (*table)->info().columns[c].prop_type);
      }
    }
    (void)(*table)->find_row(row.id);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      property_context(split_blocks(rest));
      break;
    case 1:
      table_context(split_blocks(rest), 4);
      break;
    case 2:
      table_context(split_blocks(rest), 2);
      break;
    case 3:
      if (!rest.empty()) {
        (void)decode_property_value(rest.subspan(1),
                                    static_cast<PropertyType>(rest[0] % kPropertyTypeCount));
      }
      break;
    default:
      whole_file(rest);
      break;
  }
  return 0;
}
