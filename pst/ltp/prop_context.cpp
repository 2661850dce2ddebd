#include "pst/ltp/prop_context.h"

#include <algorithm>
#include <cstring>

#include "pst/byte_cursor.h"
#include "pst/ltp/btree_heap.h"
#include "pst/ltp/ltp_error.h"
#include "pst/ndb/sub_node.h"

namespace pst {
namespace {

constexpr std::size_t kGuidSize = 16;
constexpr std::size_t kCountSize = 4;
constexpr std::size_t kOffsetSize = 4;

std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return le16(b, at) | std::uint32_t{le16(b, at + 2)} << 16;
}
std::uint64_t le64(std::span<const std::uint8_t> b, std::size_t at) {
  return le32(b, at) | std::uint64_t{le32(b, at + 4)} << 32;
}

template <class T>
T bit_cast_from(std::uint64_t bits) {
  T out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

Guid read_guid(std::span<const std::uint8_t> b, std::size_t at) {
  Guid g;
  g.data1 = le32(b, at);
  g.data2 = le16(b, at + 4);
  g.data3 = le16(b, at + 6);
  std::memcpy(g.data4, b.data() + at + 8, 8);
  return g;
}

ByteList cut_at_zero(std::span<const std::uint8_t> bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return ByteList(bytes.begin(), end);
}

// 16-bit units up to the first 0 unit or the end; a trailing odd byte is ignored.
UnitList units_to_zero(std::span<const std::uint8_t> bytes) {
  UnitList units;
  units.reserve(bytes.size() / 2);
  for (std::size_t at = 0; at + 2 <= bytes.size(); at += 2) {
    const std::uint16_t unit = le16(bytes, at);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return units;
}

template <class T, class Load>
std::vector<T> fixed_list(std::span<const std::uint8_t> bytes, std::size_t size, Load load) {
  std::vector<T> out;
  out.reserve(bytes.size() / size);
  for (std::size_t at = 0; at + size <= bytes.size(); at += size) out.push_back(load(at));
  return out;
}

// MultipleString8, MultipleUnicode, MultipleBinary: ulCount, rgulDataOffsets, then the items.
template <class Item, class MakeItem>
Result<std::vector<Item>> variable_list(std::span<const std::uint8_t> bytes, bool unicode,
                                        MakeItem make_item) {
  if (bytes.size() < kCountSize) return IoError::unexpected_eof();
  const std::uint32_t count = le32(bytes, 0);
  // The offset table alone must fit in the value before anything is sized by the count.
  if (count > (bytes.size() - kCountSize) / kOffsetSize) {
    return ltp_fail(LtpErrorKind::InvalidMultiValuePropertyCount, count);
  }
  std::vector<Item> items;
  items.reserve(count);
  std::uint64_t position = kCountSize + std::uint64_t{kOffsetSize} * count;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t offset = le32(bytes, kCountSize + kOffsetSize * i);
    if (offset != position) {
      return ltp_fail(LtpErrorKind::InvalidMultiValuePropertyOffset, offset);
    }
    std::uint64_t end = bytes.size();
    if (i + 1 < count) {
      const std::uint32_t next = le32(bytes, kCountSize + kOffsetSize * (i + 1));
      if (next < position) return ltp_fail(LtpErrorKind::InvalidMultiValuePropertyOffset, next);
      if (unicode) {
        // Whole units are read while the position is below the next offset, so an odd
        // length overshoots it by one and the next item's offset check fails.
        end = position + (std::uint64_t{next} - position + 1) / 2 * 2;
      } else {
        end = next;
      }
      if (end > bytes.size()) return IoError::unexpected_eof();
    } else if (position > bytes.size()) {
      return IoError::unexpected_eof();
    }
    items.push_back(make_item(bytes.subspan(position, end - position)));
    position = end;
  }
  return items;
}

}  // namespace

PropertyLocation classify_property_location(PropertyType type, std::uint32_t value_hnid) {
  switch (type) {
    case PropertyType::Null:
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
        const auto type = property_type_from_known_code(le16(data, 0));
        if (!type) return false;
        const std::uint32_t value = le32(data, 2);
        records.push_back({le16(key, 0), *type, classify_property_location(*type, value)});
        return true;
      }));
  return records;
}

PropertyRecordMap property_records_by_id(std::vector<PropertyRecord> records) {
  PropertyRecordMap map;
  for (PropertyRecord& record : records) map.insert_or_assign(record.id, std::move(record));
  return map;
}

Result<PropertyValue> decode_property_value(std::span<const std::uint8_t> bytes,
                                            PropertyType type) {
  using T = PropertyType;
  const auto need = [&](std::size_t n) { return bytes.size() >= n; };
  switch (type) {
    case T::Null:
    case T::Integer16:
    case T::Integer32:
    case T::Floating32:
    case T::ErrorCode:
    case T::Boolean:
      return ltp_fail_named(LtpErrorKind::InvalidVariableLengthPropertyType,
                            property_type_name(type));
    case T::Floating64:
      if (!need(8)) return IoError::unexpected_eof();
      return PropertyValue::make<T::Floating64>(bit_cast_from<double>(le64(bytes, 0)));
    case T::Currency:
      if (!need(8)) return IoError::unexpected_eof();
      return PropertyValue::make<T::Currency>(static_cast<std::int64_t>(le64(bytes, 0)));
    case T::FloatingTime:
      if (!need(8)) return IoError::unexpected_eof();
      return PropertyValue::make<T::FloatingTime>(bit_cast_from<double>(le64(bytes, 0)));
    case T::Integer64:
      if (!need(8)) return IoError::unexpected_eof();
      return PropertyValue::make<T::Integer64>(static_cast<std::int64_t>(le64(bytes, 0)));
    case T::Time:
      if (!need(8)) return IoError::unexpected_eof();
      return PropertyValue::make<T::Time>(static_cast<std::int64_t>(le64(bytes, 0)));
    case T::Guid:
      if (!need(kGuidSize)) return IoError::unexpected_eof();
      return PropertyValue::make<T::Guid>(read_guid(bytes, 0));
    case T::Object:
      if (!need(8)) return IoError::unexpected_eof();
      return PropertyValue::make<T::Object>(ObjectValue{le32(bytes, 0), le32(bytes, 4)});
    case T::String8:
      return PropertyValue::make<T::String8>(cut_at_zero(bytes));
    case T::Unicode:
      return PropertyValue::make<T::Unicode>(units_to_zero(bytes));
    case T::Binary:
      return PropertyValue::make<T::Binary>(ByteList(bytes.begin(), bytes.end()));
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
    case T::MultipleTime:
      return PropertyValue::make<T::MultipleTime>(fixed_list<std::int64_t>(
          bytes, 8, [&](std::size_t at) { return static_cast<std::int64_t>(le64(bytes, at)); }));
    case T::MultipleGuid: {
      if (!need(kCountSize)) return IoError::unexpected_eof();
      const std::uint32_t count = le32(bytes, 0);
      // A count the value cannot hold would otherwise size the list before reading.
      if (count > (bytes.size() - kCountSize) / kGuidSize) {
        return ltp_fail(LtpErrorKind::InvalidMultiValuePropertyCount, count);
      }
      std::vector<Guid> guids;
      guids.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        guids.push_back(read_guid(bytes, kCountSize + kGuidSize * i));
      }
      return PropertyValue::make<T::MultipleGuid>(std::move(guids));
    }
    case T::MultipleString8: {
      PST_TRY(auto items, variable_list<ByteList>(bytes, false, cut_at_zero));
      return PropertyValue::make<T::MultipleString8>(std::move(items));
    }
    case T::MultipleUnicode: {
      PST_TRY(auto items, variable_list<UnitList>(bytes, true, units_to_zero));
      return PropertyValue::make<T::MultipleUnicode>(std::move(items));
    }
    case T::MultipleBinary: {
      PST_TRY(auto items, variable_list<ByteList>(bytes, false, [](auto item) {
                return ByteList(item.begin(), item.end());
              }));
      return PropertyValue::make<T::MultipleBinary>(std::move(items));
    }
  }
  return ltp_fail_named(LtpErrorKind::InvalidVariableLengthPropertyType, property_type_name(type));
}

Result<std::vector<std::uint8_t>> read_sub_node_value(BlockAccess& access,
                                                      std::optional<BlockId> sub_node_tree,
                                                      BlockCache& cache, NodeId node) {
  if (!sub_node_tree) return ltp_fail(LtpErrorKind::PropertySubNodeValueNotFound, node.value());
  PST_TRY(const BlockBTreeEntry tree_entry, access.find(*sub_node_tree));
  PST_TRY(const SubNodeBlock tree_root,
          read_sub_node_block(access.format, access.reader, tree_entry));
  PST_TRY(const BlockId data, find_sub_node(tree_root, access, node));
  PST_TRY(const BlockBTreeEntry data_entry, access.find(data));
  std::optional<Block> top = cache.take(data);
  if (!top) {
    PST_TRY(Block block, read_block(access.format, access.reader, access.crypt, data_entry));
    top = std::move(block);
  }
  Result<std::vector<std::uint8_t>> bytes = [&]() -> Result<std::vector<std::uint8_t>> {
    PST_TRY(DataTreeReader reader, open_data_tree_reader(*top, access, cache));
    return reader.read_to_end();
  }();
  cache.put(data, std::move(*top));
  return bytes;
}

Result<PropertyValue> read_property_value(PropertyNode& node, const PropertyRecord& record) {
  const PropertyType type = record.prop_type;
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
      default:
        return ltp_fail_named(LtpErrorKind::InvalidSmallPropertyType, property_type_name(type));
    }
  }
  if (const auto* item = std::get_if<HeapItemValue>(&record.location)) {
    if (item->hid == 0) return PropertyValue();
    PST_TRY(const auto bytes, node.heap.find_item(item->hid));
    return decode_property_value(bytes, type);
  }
  const NodeId sub_node = std::get<SubNodeValue>(record.location).node;
  if (!node.sub_node_tree || !node.access) {
    return ltp_fail(LtpErrorKind::PropertySubNodeValueNotFound, sub_node.value());
  }
  PST_TRY(const auto bytes,
          read_sub_node_value(*node.access, node.sub_node_tree, node.cache, sub_node));
  return decode_property_value(bytes, type);
}

Result<PropertyMap> build_property_map(const PropertyRecordMap& records,
                                       const std::vector<PropertyId>* keep, PropertyNode& node) {
  PropertyMap map;
  for (const auto& [id, record] : records) {
    if (keep && std::find(keep->begin(), keep->end(), id) == keep->end()) continue;
    PST_TRY(PropertyValue value, read_property_value(node, record));
    map.emplace(id, std::move(value));
  }
  return map;
}

}  // namespace pst
