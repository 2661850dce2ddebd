// Sub-node trees: a node's own small tree of local node ids, kept in SLBLOCK leaves and SIBLOCK
// intermediate blocks of the block B-tree. Messages keep recipients and attachments there,
// property and table contexts their large values. Sub-node blocks are never encoded.
//   Header (Unicode 8 / ANSI 4): btype 0x02 (1), cLevel (1), cEnt (2), Unicode dwPadding (4)
//   SLENTRY (24 / 12): nid, bidData, bidSub     SIENTRY (16 / 8): nid, bid
//   Unicode nids are 8 bytes of which the low 4 count.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "pst/ndb/block.h"
#include "pst/ndb/node_id.h"
#include "pst/result.h"

namespace pst {

struct SubNodeEntry {
  NodeId node;
  BlockId data;
  std::optional<BlockId> sub_node;  // none when stored as 0 or 1
};

struct SubNodeIntermediateEntry {
  NodeId node;  // lowest id under the child
  BlockId child;
};

struct SubNodeBlock {
  std::uint8_t level = 0;  // 0 for an SLBLOCK
  std::uint16_t entry_count = 0;
  std::vector<SubNodeEntry> leaf_entries;                      // SLBLOCK
  std::vector<SubNodeIntermediateEntry> intermediate_entries;  // SIBLOCK
  BlockTrailer trailer;

  bool is_leaf() const { return level == 0; }
};

Result<SubNodeBlock> read_sub_node_block(PstFormat format, PstReader& reader,
                                         const BlockBTreeEntry& entry);

// The data BlockId of the sub-node `node`, or SubNodeNotFound.
Result<BlockId> find_sub_node(const SubNodeBlock& root, BlockAccess& access, NodeId node);

// Every sub-node of the tree in tree order (ascending ids in a valid tree).
Result<std::vector<SubNodeEntry>> sub_node_entries(const SubNodeBlock& root, BlockAccess& access);

// The format has at most one SIBLOCK level. A deeper path means a block that lists itself or an
// ancestor; the walk stops with InvalidInternalBlockLevel carrying the too-deep block's cLevel.
inline constexpr int kMaxSubNodeIntermediateLevels = 1;

}  // namespace pst
