// Property contexts: an object's properties as a B-tree-on-heap keyed by property id, whose
// records hold the value inline, name a heap item, or name a sub-node of the object's node.
// There is no property-context object: a PST object reads its records once when it is
// opened, decodes them into a PropertyMap and keeps only the map.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "pst/ltp/heap.h"
#include "pst/ltp/prop_type.h"
#include "pst/ltp/prop_value.h"
#include "pst/ndb/block.h"
#include "pst/ndb/block_id.h"
#include "pst/ndb/data_tree.h"
#include "pst/ndb/node_id.h"
#include "pst/result.h"

namespace pst {

// A PC record's leaf layout: wPropId u16 (the key), wPropType u16, dwValueHnid u32.
inline constexpr std::size_t kPropertyKeySize = 2;
inline constexpr std::size_t kPropertyEntrySize = 6;

struct SmallValue {
  std::uint32_t value = 0;
  friend bool operator==(const SmallValue&, const SmallValue&) = default;
};
struct HeapItemValue {
  HeapId hid = 0;
  friend bool operator==(const HeapItemValue&, const HeapItemValue&) = default;
};
struct SubNodeValue {
  NodeId node;
  friend bool operator==(const SubNodeValue&, const SubNodeValue&) = default;
};

using PropertyLocation = std::variant<SmallValue, HeapItemValue, SubNodeValue>;

struct PropertyRecord {
  PropertyId id = 0;
  PropertyType prop_type = PropertyType::Null;
  PropertyLocation location;
};

using PropertyMap = std::map<PropertyId, PropertyValue>;
using PropertyRecordMap = std::map<PropertyId, PropertyRecord>;

// Where a record's value lies, from its type and its 4-byte value field.
PropertyLocation classify_property_location(PropertyType type, std::uint32_t value_hnid);

// The records of the heap's property context, in leaf order. Reads only the heap.
Result<std::vector<PropertyRecord>> read_property_context(const HeapOnNode& heap);

// Keyed by id; of two records with the same id the later one wins.
PropertyRecordMap property_records_by_id(std::vector<PropertyRecord> records);

// Decodes a value held in a heap item or a sub-node (never an inline type), reading its bytes
// front to back: exact counts, or everything that is left.
Result<PropertyValue> decode_property_value(std::span<const std::uint8_t> bytes, PropertyType type);
// The same, straight from a sub-node's data tree; reads only as far as the type needs.
Result<PropertyValue> decode_property_value(DataTreeReader& reader, PropertyType type);

// The object's node as value reads need it: its heap, the root of its sub-node tree (if it
// has one), its BlockCache, and the file access of the lock holder. Everything is borrowed
// for one read; the caller holds the file lock. `access` is only used for sub-node values
// and may be null for a node without a sub-node tree.
struct PropertyNode {
  const HeapOnNode& heap;
  std::optional<BlockId> sub_node_tree;
  BlockCache& cache;
  BlockAccess* access = nullptr;
};

// The whole value of sub-node `node` of the node whose sub-node tree is `sub_node_tree`.
// The top block of the value's data tree is kept in `cache` under its id.
Result<std::vector<std::uint8_t>> read_sub_node_value(BlockAccess& access,
                                                      std::optional<BlockId> sub_node_tree,
                                                      BlockCache& cache, NodeId node);

// Decodes the value of sub-node `node` straight from its data tree (table cells). The top
// block of the value's data tree is kept in `cache` under its id, also when decoding fails.
Result<PropertyValue> read_sub_node_property_value(BlockAccess& access,
                                                   std::optional<BlockId> sub_node_tree,
                                                   BlockCache& cache, NodeId node,
                                                   PropertyType type);

Result<PropertyValue> read_property_value(PropertyNode& node, const PropertyRecord& record);

// Decodes every record in ascending id, or only those in `keep` when it is given. The first
// failure is the result. The values together may take no more source bytes than the heap
// and the file hold; the record past that limit fails with InvalidHeapIndex (a heap item)
// or PropertySubNodeValueNotFound (a sub-node), which only records that share one value
// can reach.
Result<PropertyMap> build_property_map(const PropertyRecordMap& records,
                                       const std::vector<PropertyId>* keep, PropertyNode& node);

// The stored value, or null; never copies.
inline const PropertyValue* find_property(const PropertyMap& map, PropertyId id) {
  const auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace pst
