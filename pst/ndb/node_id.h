// NodeId: a node's 32-bit id, its low 5 bits the node type, the upper 27 its index.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace pst {

class NdbError;
template <class T, class E>
class Result;

enum class NodeIdType : std::uint8_t {
  HeapNode = 0x00,
  Internal = 0x01,
  NormalFolder = 0x02,
  SearchFolder = 0x03,
  NormalMessage = 0x04,
  Attachment = 0x05,
  SearchUpdateQueue = 0x06,
  SearchCriteria = 0x07,
  AssociatedMessage = 0x08,
  ContentsTableIndex = 0x0A,
  ReceiveFolderTable = 0x0B,
  OutgoingQueueTable = 0x0C,
  HierarchyTable = 0x0D,
  ContentsTable = 0x0E,
  AssociatedContentsTable = 0x0F,
  SearchContentsTable = 0x10,
  AttachmentTable = 0x11,
  RecipientTable = 0x12,
  SearchTableIndex = 0x13,
  ListsTablesProperties = 0x1F,
};

std::string_view node_id_type_name(NodeIdType type);

// The type for 5 bits as read; fails with InvalidNodeIdType for 9 and 20 to 30.
Result<NodeIdType, NdbError> node_id_type_from_bits(std::uint8_t bits);

class NodeId {
 public:
  constexpr NodeId() = default;
  constexpr explicit NodeId(std::uint32_t value) : value_(value) {}
  static constexpr NodeId from_parts(NodeIdType type, std::uint32_t index) {
    return NodeId(index << 5 | static_cast<std::uint32_t>(type));
  }

  constexpr std::uint32_t value() const { return value_; }
  constexpr std::uint8_t type_bits() const { return value_ & 0x1F; }
  constexpr std::uint32_t index() const { return value_ >> 5; }
  // The same index with another type (how related nodes such as a folder's tables are found).
  constexpr NodeId with_type(NodeIdType type) const {
    return NodeId((value_ & ~0x1Fu) | static_cast<std::uint32_t>(type));
  }

  // "NodeId { Internal: 0x1 }", or "NodeId { invalid: 0x00000029 }" for an unknown type.
  std::string text() const;

  constexpr auto operator<=>(const NodeId&) const = default;

 private:
  std::uint32_t value_ = 0;
};

}  // namespace pst
