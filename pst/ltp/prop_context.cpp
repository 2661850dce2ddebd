/*
 * Decodes property contexts. It reads the BTH in a heap-on-node into property records, each
 * holding an id, a type and where the value lives, and then turns those records into typed
 * PropertyValues. A value lies inline in the record, in a heap item, or in a sub-node whose data
 * tree is read through BlockAccess and a BlockCache. Decoding goes through ValueSource, so one
 * decoder serves both an in-memory span and a streaming DataTreeReader. build_property_map decodes
 * many records while charging the byte size of each value against one budget derived from the heap
 * and the file.
 */
#include "pst/ltp/prop_context.h"

#include <algorithm>
#include <cstring>

#include "pst/byte_cursor.h"
#include "pst/ltp/btree_heap.h"
#include "pst/ltp/ltp_error.h"
#include "pst/ndb/read_write.h"
#include "pst/ndb/sub_node.h"

namespace pst {
namespace {

constexpr std::size_t kGuidSize = 16;
constexpr std::size_t kCountSize = 4;
constexpr std::size_t kOffsetSize = 4;

// Little-endian reads through span operator[], which does no bounds check: callers must make sure
// that at+1 (or the last byte read) lies inside b.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  // For example, bytes 01 02 03 04 give 0x04030201.
  return le16(b, at) | std::uint32_t{le16(b, at + 2)} << 16;
}
std::uint64_t le64(std::span<const std::uint8_t> b, std::size_t at) {
  return le32(b, at) | std::uint64_t{le32(b, at + 4)} << 32;
}

// Copies the first sizeof(T) bytes of bits' object representation into a T; this reinterprets
// integer bit patterns as float or double.
template <class T>
T bit_cast_from(std::uint64_t bits) {
  T out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

// Needs 16 bytes from at: a 32-bit and two 16-bit little-endian fields, then 8 bytes copied in
// stored order.
Guid read_guid(std::span<const std::uint8_t> b, std::size_t at) {
  Guid g;
  g.data1 = le32(b, at);
  g.data2 = le16(b, at + 4);
  g.data3 = le16(b, at + 6);
  std::memcpy(g.data4, b.data() + at + 8, 8);
  return g;
}

// Stops at the first zero byte; with no zero byte, the whole span is kept.
ByteList cut_at_zero(std::span<const std::uint8_t> bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return ByteList(bytes.begin(), end);
}

// 16-bit units up to the first 0 unit or the end; a trailing odd byte is ignored.
UnitList units_to_zero(std::span<const std::uint8_t> bytes) {
  // For example, the bytes 41 00 42 00 00 00 43 00 give the units {0x41, 0x42}.
  UnitList units;
  units.reserve(bytes.size() / 2);
  for (std::size_t at = 0; at + 2 <= bytes.size(); at += 2) {
    const std::uint16_t unit = le16(bytes, at);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return units;
}

// Splits bytes into consecutive elements of `size` bytes and drops a trailing partial element: 10
// bytes at size 4 give 2 elements.
template <class T, class Load>
std::vector<T> fixed_list(std::span<const std::uint8_t> bytes, std::size_t size, Load load) {
  std::vector<T> out;
  out.reserve(bytes.size() / size);
  for (std::size_t at = 0; at + size <= bytes.size(); at += size) out.push_back(load(at));
  return out;
}

// A value's bytes read front to back: exact counts, or everything left.
class ValueSource {
 public:
  virtual ~ValueSource() = default;
  // Fails when fewer than n bytes remain.
  virtual Result<ByteList> read_exact(std::size_t n) = 0;
  virtual Result<ByteList> read_to_end() = 0;
  virtual std::uint64_t remaining() const = 0;
};

// Consumes a span from the front. A short read_exact fails with unexpected EOF and leaves the span
// as it was; read_to_end takes exactly what is left, so it cannot run short.
class SpanSource final : public ValueSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  Result<ByteList> read_exact(std::size_t n) override {
    if (n > bytes_.size()) return IoError::unexpected_eof();
    ByteList out(bytes_.begin(), bytes_.begin() + n);
    bytes_ = bytes_.subspan(n);
    return out;
  }
  Result<ByteList> read_to_end() override { return read_exact(bytes_.size()); }
  std::uint64_t remaining() const override { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Forwards each call to a DataTreeReader held by reference, so the reader must outlive this
// source.
class TreeSource final : public ValueSource {
 public:
  explicit TreeSource(DataTreeReader& reader) : reader_(reader) {}
  Result<ByteList> read_exact(std::size_t n) override { return reader_.read_exact(n); }
  Result<ByteList> read_to_end() override { return reader_.read_to_end(); }
  std::uint64_t remaining() const override { return reader_.remaining(); }

 private:
  DataTreeReader& reader_;
};

// MultipleString8, MultipleUnicode, MultipleBinary: ulCount, rgulDataOffsets, then the items.
template <class Item, class MakeItem>
Result<std::vector<Item>> variable_list(ValueSource& source, bool unicode, MakeItem make_item) {
  PST_TRY(const ByteList count_bytes, source.read_exact(kCountSize));
  const std::uint32_t count = le32(count_bytes, 0);
  // The offset table alone must fit in the value before anything is sized by the count.
  if (count > source.remaining() / kOffsetSize) {
    return ltp_fail(LtpErrorKind::InvalidMultiValuePropertyCount, count);
  }
  PST_TRY(const ByteList offsets, source.read_exact(std::size_t{kOffsetSize} * count));
  std::vector<Item> items;
  items.reserve(count);
  // Byte offset from the value's start. The first item must start right after the count and the
  // offset table: a count of 3 puts it at 4 + 12 = 16.
  std::uint64_t position = kCountSize + std::uint64_t{kOffsetSize} * count;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t offset = le32(offsets, kOffsetSize * i);
    // Items must lie back to back at exactly the offsets given; any gap or overlap fails and
    // reports the offending offset.
    if (offset != position) {
      return ltp_fail(LtpErrorKind::InvalidMultiValuePropertyOffset, offset);
    }
    // The last item takes whatever is left in the value; its length comes from no offset.
    if (i + 1 == count) {
      PST_TRY(const ByteList last, source.read_to_end());
      items.push_back(make_item(last));
      break;
    }
    const std::uint32_t next = le32(offsets, kOffsetSize * (i + 1));
    if (next < position) return ltp_fail(LtpErrorKind::InvalidMultiValuePropertyOffset, next);
    // For example, a unicode length of 5 is rounded to 6, so position becomes 1 past the next
    // offset and the next check fails.
    std::uint64_t length = next - position;
    // Whole units are read while the position is below the next offset, so an odd length
    // overshoots it by one and the next item's offset check fails.
    if (unicode) length = (length + 1) / 2 * 2;
    PST_TRY(const ByteList item, source.read_exact(static_cast<std::size_t>(length)));
    items.push_back(make_item(item));
    position += length;
  }
  return items;
}

// Fixed-size types read exactly their size and leave any later bytes unread. Strings, binary and
// the fixed-size lists take everything left.
Result<PropertyValue> decode_from(ValueSource& source, PropertyType type) {
  using T = PropertyType;
  switch (type) {
    case T::Null:
    case T::Integer16:
    case T::Integer32:
    case T::Floating32:
    case T::ErrorCode:
    case T::Boolean:
      // These types are always stored inline in the record, so decoding them from a value body is
      // an error.
      return ltp_fail_named(LtpErrorKind::InvalidVariableLengthPropertyType,
                            property_type_name(type));
    case T::Floating64:
    case T::Currency:
    case T::FloatingTime:
    case T::Integer64:
    case T::Time: {
      // All five types are 8 bytes; Currency, Integer64 and Time take the same bits as a signed
      // 64-bit integer.
      PST_TRY(const ByteList b, source.read_exact(8));
      const std::uint64_t bits = le64(b, 0);
      if (type == T::Floating64)
        return PropertyValue::make<T::Floating64>(bit_cast_from<double>(bits));
      if (type == T::FloatingTime) {
        return PropertyValue::make<T::FloatingTime>(bit_cast_from<double>(bits));
      }
      const auto v = static_cast<std::int64_t>(bits);
      if (type == T::Currency) return PropertyValue::make<T::Currency>(v);
      if (type == T::Integer64) return PropertyValue::make<T::Integer64>(v);
      return PropertyValue::make<T::Time>(v);
    }
    case T::Guid: {
      PST_TRY(const ByteList b, source.read_exact(kGuidSize));
      return PropertyValue::make<T::Guid>(read_guid(b, 0));
    }
    case T::Object: {
      PST_TRY(const ByteList b, source.read_exact(8));
      // Two little-endian 32-bit fields, taken from bytes 0 and 4.
      return PropertyValue::make<T::Object>(ObjectValue{le32(b, 0), le32(b, 4)});
    }
    case T::String8: {
      PST_TRY(const ByteList b, source.read_to_end());
      return PropertyValue::make<T::String8>(cut_at_zero(b));
    }
    case T::Unicode: {
      PST_TRY(const ByteList b, source.read_to_end());
      return PropertyValue::make<T::Unicode>(units_to_zero(b));
    }
    case T::Binary: {
      // Not const, so the bytes can be moved into the value without a copy.
      PST_TRY(ByteList b, source.read_to_end());
      return PropertyValue::make<T::Binary>(std::move(b));
    }
    case T::MultipleGuid: {
      // Layout: a 4-byte count followed by that many packed GUIDs, with no offset table.
      PST_TRY(const ByteList count_bytes, source.read_exact(kCountSize));
      const std::uint32_t count = le32(count_bytes, 0);
      // A count the value cannot hold would otherwise size the list before reading.
      if (count > source.remaining() / kGuidSize) {
        return ltp_fail(LtpErrorKind::InvalidMultiValuePropertyCount, count);
      }
      // Any bytes after the counted GUIDs are left unread.
      PST_TRY(const ByteList b, source.read_exact(kGuidSize * count));
      std::vector<Guid> guids;
      guids.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) guids.push_back(read_guid(b, kGuidSize * i));
      return PropertyValue::make<T::MultipleGuid>(std::move(guids));
    }
    case T::MultipleString8: {
      PST_TRY(auto items, variable_list<ByteList>(source, false, cut_at_zero));
      return PropertyValue::make<T::MultipleString8>(std::move(items));
    }
    case T::MultipleUnicode: {
      PST_TRY(auto items, variable_list<UnitList>(source, true, units_to_zero));
      return PropertyValue::make<T::MultipleUnicode>(std::move(items));
    }
    case T::MultipleBinary: {
      PST_TRY(auto items,
              variable_list<ByteList>(source, false, [](const ByteList& item) { return item; }));
      return PropertyValue::make<T::MultipleBinary>(std::move(items));
    }
    // Only the fixed-size list types are left to handle below.
    default:
      break;
  }
  // The fixed-size lists: complete elements until the value ends.
  PST_TRY(const ByteList bytes, source.read_to_end());
  switch (type) {
    case T::MultipleInteger16:
      return PropertyValue::make<T::MultipleInteger16>(fixed_list<std::int16_t>(
          bytes, 2, [&](std::size_t at) { return static_cast<std::int16_t>(le16(bytes, at)); }));
    case T::MultipleInteger32:
      return PropertyValue::make<T::MultipleInteger32>(fixed_list<std::int32_t>(
          bytes, 4, [&](std::size_t at) { return static_cast<std::int32_t>(le32(bytes, at)); }));
    case T::MultipleFloating32:
      return PropertyValue::make<T::MultipleFloating32>(fixed_list<float>(
          bytes, 4, [&](std::size_t at) { return bit_cast_from<float>(le32(bytes, at)); }));
    case T::MultipleFloating64:
      return PropertyValue::make<T::MultipleFloating64>(fixed_list<double>(
          bytes, 8, [&](std::size_t at) { return bit_cast_from<double>(le64(bytes, at)); }));
    case T::MultipleCurrency:
      return PropertyValue::make<T::MultipleCurrency>(fixed_list<std::int64_t>(
          bytes, 8, [&](std::size_t at) { return static_cast<std::int64_t>(le64(bytes, at)); }));
    case T::MultipleFloatingTime:
      return PropertyValue::make<T::MultipleFloatingTime>(fixed_list<double>(
          bytes, 8, [&](std::size_t at) { return bit_cast_from<double>(le64(bytes, at)); }));
    case T::MultipleInteger64:
      return PropertyValue::make<T::MultipleInteger64>(fixed_list<std::int64_t>(
          bytes, 8, [&](std::size_t at) { return static_cast<std::int64_t>(le64(bytes, at)); }));
    default:  // MultipleTime
      return PropertyValue::make<T::MultipleTime>(fixed_list<std::int64_t>(
          bytes, 8, [&](std::size_t at) { return static_cast<std::int64_t>(le64(bytes, at)); }));
  }
}

}  // namespace

// Maps a record's type and its 32-bit value field to where the value lives. Integer16 keeps the
// low 16 bits and Boolean the low 8, so 0x00010001 as Boolean gives 1. The 8-byte types and Guid
// always name a heap item. Any other type names a heap item when hnid_is_heap_id holds, and
// otherwise a sub-node.
PropertyLocation classify_property_location(PropertyType type, std::uint32_t value_hnid) {
  switch (type) {
    case PropertyType::Null:
      // Null carries no value, so the field is ignored.
      return SmallValue{0};
    case PropertyType::Integer16:
      return SmallValue{value_hnid & 0xFFFF};
    case PropertyType::Integer32:
    case PropertyType::Floating32:
    case PropertyType::ErrorCode:
      return SmallValue{value_hnid};
    case PropertyType::Boolean:
      return SmallValue{value_hnid & 0xFF};
    case PropertyType::Floating64:
    case PropertyType::Currency:
    case PropertyType::FloatingTime:
    case PropertyType::Object:
    case PropertyType::Integer64:
    case PropertyType::Time:
    case PropertyType::Guid:
      return HeapItemValue{value_hnid};
    default:
      if (hnid_is_heap_id(value_hnid)) return HeapItemValue{value_hnid};
      return SubNodeValue{NodeId(value_hnid)};
  }
}

// The BTH header is the heap item at the heap's user_root. Its key and entry sizes must match the
// property context sizes before the leaves are walked.
Result<std::vector<PropertyRecord>> read_property_context(const HeapOnNode& heap) {
  PST_TRY(const auto header_item, heap.find_item(heap.header().user_root));
  PST_TRY(const BthHeader header, read_bth_header(header_item));
  if (header.key_size != kPropertyKeySize) {
    return ltp_fail(LtpErrorKind::InvalidHeapTreeKeySize, header.key_size);
  }
  if (header.entry_size != kPropertyEntrySize) {
    return ltp_fail(LtpErrorKind::InvalidHeapTreeDataSize, header.entry_size);
  }
  std::vector<PropertyRecord> records;
  PST_TRY_VOID(walk_bth_leaves(
      heap, header, kPropertyKeySize, kPropertyEntrySize,
      [&](std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
        // Records with a type code that property_type_from_known_code does not know are not added,
        // and the callback reports false for them.
        const auto type = property_type_from_known_code(le16(data, 0));
        if (!type) return false;
        // Entry layout: the 2-byte type, then the 4-byte inline value or heap/sub-node id.
        const std::uint32_t value = le32(data, 2);
        records.push_back({le16(key, 0), *type, classify_property_location(*type, value)});
        return true;
      }));
  return records;
}

// insert_or_assign means that when an id repeats, the last record for it wins.
PropertyRecordMap property_records_by_id(std::vector<PropertyRecord> records) {
  PropertyRecordMap map;
  for (PropertyRecord& record : records) map.insert_or_assign(record.id, std::move(record));
  return map;
}

Result<PropertyValue> decode_property_value(std::span<const std::uint8_t> bytes,
                                            PropertyType type) {
  SpanSource source(bytes);
  return decode_from(source, type);
}

// Consumes bytes from the reader, so its position moves forward by what the decode reads.
Result<PropertyValue> decode_property_value(DataTreeReader& reader, PropertyType type) {
  TreeSource source(reader);
  return decode_from(source, type);
}

namespace {

// Finds the data tree of sub-node `node`, opens a reader over it and hands it to `use`; the
// top block goes back into the cache whatever `use` returns.
template <class R, class Use>
R with_sub_node_reader(BlockAccess& access, std::optional<BlockId> sub_node_tree, BlockCache& cache,
                       NodeId node, Use use) {
  // Without a sub-node tree, no sub-node value can exist, so the call fails with the node's id.
  if (!sub_node_tree) return ltp_fail(LtpErrorKind::PropertySubNodeValueNotFound, node.value());
  PST_TRY(const BlockBTreeEntry tree_entry, access.find(*sub_node_tree));
  PST_TRY(const SubNodeBlock tree_root,
          read_sub_node_block(access.format, access.reader, tree_entry));
  PST_TRY(const BlockId data, find_sub_node(tree_root, access, node));
  PST_TRY(const BlockBTreeEntry data_entry, access.find(data));
  // The top block is taken out of the cache, or read from the file when it is not cached, and put
  // back after use, so repeated reads do not re-read it.
  std::optional<Block> top = cache.take(data);
  if (!top) {
    PST_TRY(Block block, read_block(access.format, access.reader, access.crypt, data_entry));
    top = std::move(block);
  }
  // The lambda lets PST_TRY return early on failure without skipping the cache.put below.
  R result = [&]() -> R {
    PST_TRY(DataTreeReader reader, open_data_tree_reader(*top, access, cache));
    return use(reader);
  }();
  // Runs whether the reader opened and `use` succeeded or not.
  cache.put(data, std::move(*top));
  return result;
}

}  // namespace

Result<std::vector<std::uint8_t>> read_sub_node_value(BlockAccess& access,
                                                      std::optional<BlockId> sub_node_tree,
                                                      BlockCache& cache, NodeId node) {
  // Reads the sub-node's whole data tree into memory.
  return with_sub_node_reader<Result<std::vector<std::uint8_t>>>(
      access, sub_node_tree, cache, node,
      [](DataTreeReader& reader) { return reader.read_to_end(); });
}

Result<PropertyValue> read_sub_node_property_value(BlockAccess& access,
                                                   std::optional<BlockId> sub_node_tree,
                                                   BlockCache& cache, NodeId node,
                                                   PropertyType type) {
  // Decodes while streaming from the data tree, without collecting all of its bytes first.
  return with_sub_node_reader<Result<PropertyValue>>(
      access, sub_node_tree, cache, node,
      [type](DataTreeReader& reader) { return decode_property_value(reader, type); });
}

namespace {

// `budget`, when given, is what is left of the bytes that the values of one object may take
// together; the value's source bytes are charged against it.
Result<PropertyValue> read_value(PropertyNode& node, const PropertyRecord& record,
                                 std::uint64_t* budget) {
  const PropertyType type = record.prop_type;
  // Small values are rebuilt from the record's inline 32-bit field.
  if (const auto* small = std::get_if<SmallValue>(&record.location)) {
    const std::uint32_t v = small->value;
    switch (type) {
      case PropertyType::Integer16:
        return PropertyValue::make<PropertyType::Integer16>(static_cast<std::int16_t>(v & 0xFFFF));
      case PropertyType::Integer32:
        return PropertyValue::make<PropertyType::Integer32>(static_cast<std::int32_t>(v));
      case PropertyType::Floating32:
        return PropertyValue::make<PropertyType::Floating32>(bit_cast_from<float>(v));
      case PropertyType::ErrorCode:
        return PropertyValue::make<PropertyType::ErrorCode>(v);
      case PropertyType::Boolean:
        return PropertyValue::make<PropertyType::Boolean>((v & 0xFF) != 0);
      // Null also lands here, because classify_property_location gives it SmallValue{0}; it fails
      // as "Invalid small PC value property type: Null".
      default:
        return ltp_fail_named(LtpErrorKind::InvalidSmallPropertyType, property_type_name(type));
    }
  }
  if (const auto* item = std::get_if<HeapItemValue>(&record.location)) {
    // A heap id of 0 gives an empty PropertyValue without a heap lookup.
    if (item->hid == 0) return PropertyValue();
    PST_TRY(const auto bytes, node.heap.find_item(item->hid));
    // The item's byte size is charged before decoding; a charge larger than what is left fails
    // with the item's heap index.
    if (budget) {
      if (bytes.size() > *budget) {
        return ltp_fail(LtpErrorKind::InvalidHeapIndex, heap_id_index(item->hid));
      }
      *budget -= bytes.size();
    }
    return decode_property_value(bytes, type);
  }
  // Any location that is neither small nor a heap item is a sub-node.
  const NodeId sub_node = std::get<SubNodeValue>(record.location).node;
  // Both the sub-node tree and block access are needed to reach sub-node data.
  if (!node.sub_node_tree || !node.access) {
    return ltp_fail(LtpErrorKind::PropertySubNodeValueNotFound, sub_node.value());
  }
  // The whole sub-node is read into memory first, so its size can be charged to the budget before
  // decoding.
  PST_TRY(const auto bytes,
          read_sub_node_value(*node.access, node.sub_node_tree, node.cache, sub_node));
  if (budget) {
    // A sub-node value larger than the budget that is left fails as PropertySubNodeValueNotFound.
    if (bytes.size() > *budget) {
      return ltp_fail(LtpErrorKind::PropertySubNodeValueNotFound, sub_node.value());
    }
    *budget -= bytes.size();
  }
  return decode_property_value(bytes, type);
}

}  // namespace

// Reads one value with no budget limit.
Result<PropertyValue> read_property_value(PropertyNode& node, const PropertyRecord& record) {
  return read_value(node, record, nullptr);
}

Result<PropertyMap> build_property_map(const PropertyRecordMap& records,
                                       const std::vector<PropertyId>* keep, PropertyNode& node) {
  // The values of a sound property context lie in distinct heap items and sub-nodes, so
  // together they never take more bytes than the heap and the file hold. Records that name
  // the same large item or sub-node over and over would otherwise multiply a small file
  // into any amount of memory; the record that crosses this limit fails the map.
  std::uint64_t budget = 0;
  // Budget = the sum of the heap's block sizes plus the size reported by the access reader, when
  // access is given.
  for (const DataBlock& block : node.heap.blocks()) budget += block.size();
  if (node.access) budget += node.access->reader.size();
  PropertyMap map;
  for (const auto& [id, record] : records) {
    // A null keep decodes every record; otherwise each id is searched for linearly in keep.
    if (keep && std::find(keep->begin(), keep->end(), id) == keep->end()) continue;
    // The first record that fails aborts the whole map with its error.
    PST_TRY(PropertyValue value, read_value(node, record, &budget));
    map.emplace(id, std::move(value));
  }
  return map;
}

}  // namespace pst
