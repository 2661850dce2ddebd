/*
 * Names node types, turns raw type bits into a NodeIdType and renders a NodeId as text. A single
 * predicate decides both whether node_id_type_from_bits succeeds and whether text() names the type
 * or prints the raw value, so the two cannot disagree.
 */
#include "pst/ndb/node_id.h"

#include "pst/ndb/ndb_error.h"
#include "pst/result.h"
#include "pst/text.h"

namespace pst {
namespace {

// Known bit patterns are 0x00 to 0x13 except 0x09, and 0x1F. For example, 0x09 and 0x14 are
// rejected and 0x1F is accepted.
bool is_known_type(std::uint8_t bits) { return bits <= 0x13 ? bits != 0x09 : bits == 0x1F; }

}  // namespace

std::string_view node_id_type_name(NodeIdType type) {
  switch (type) {
    case NodeIdType::HeapNode:
      return "HeapNode";
    case NodeIdType::Internal:
      return "Internal";
    case NodeIdType::NormalFolder:
      return "NormalFolder";
    case NodeIdType::SearchFolder:
      return "SearchFolder";
    case NodeIdType::NormalMessage:
      return "NormalMessage";
    case NodeIdType::Attachment:
      return "Attachment";
    case NodeIdType::SearchUpdateQueue:
      return "SearchUpdateQueue";
    case NodeIdType::SearchCriteria:
      return "SearchCriteria";
    case NodeIdType::AssociatedMessage:
      return "AssociatedMessage";
    case NodeIdType::ContentsTableIndex:
      return "ContentsTableIndex";
    case NodeIdType::ReceiveFolderTable:
      return "ReceiveFolderTable";
    case NodeIdType::OutgoingQueueTable:
      return "OutgoingQueueTable";
    case NodeIdType::HierarchyTable:
      return "HierarchyTable";
    case NodeIdType::ContentsTable:
      return "ContentsTable";
    case NodeIdType::AssociatedContentsTable:
      return "AssociatedContentsTable";
    case NodeIdType::SearchContentsTable:
      return "SearchContentsTable";
    case NodeIdType::AttachmentTable:
      return "AttachmentTable";
    case NodeIdType::RecipientTable:
      return "RecipientTable";
    case NodeIdType::SearchTableIndex:
      return "SearchTableIndex";
    case NodeIdType::ListsTablesProperties:
      return "ListsTablesProperties";
  }
  // This is reached only for a value cast in from outside the enum.
  return "invalid";
}

Result<NodeIdType, NdbError> node_id_type_from_bits(std::uint8_t bits) {
  // The error carries the rejected bits, so the message shows them, e.g. "0x14".
  if (!is_known_type(bits)) return NdbError(NdbError::Kind::InvalidNodeIdType, bits);
  return static_cast<NodeIdType>(bits);
}

std::string NodeId::text() const {
  // An unknown type prints the whole 32-bit value padded to eight digits (0x29 gives
  // "0x00000029"). A known type prints its name and the unpadded index (0x21 gives "Internal:
  // 0x1").
  if (!is_known_type(type_bits())) return "NodeId { invalid: 0x" + hex_upper(value_, 8) + " }";
  return "NodeId { " + std::string(node_id_type_name(static_cast<NodeIdType>(type_bits()))) +
         ": 0x" + hex_upper(index()) + " }";
}

}  // namespace pst
