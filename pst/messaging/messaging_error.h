// Errors of the messaging layer: one kind per failure of the store, its folders and
// messages, the named-property map and the search update queue. A MessagingError never
// travels on its own: wrap_messaging_error turns it into the reader's input/output error
// of kind invalid data at once, whose text is the MessagingError's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "pst/io_error.h"
#include "pst/ltp/ltp_error.h"
#include "pst/ltp/prop_type.h"
#include "pst/messaging/messaging_error_table.h"
#include "pst/ndb/ndb_error.h"
#include "pst/ndb/node_id.h"

namespace pst {

enum class MessagingErrorKind : std::uint8_t {
#define PST_MESSAGING_ERROR_KIND(name, payload, pattern) name,
  PST_MESSAGING_ERRORS(PST_MESSAGING_ERROR_KIND)
#undef PST_MESSAGING_ERROR_KIND
};

// Number of kinds, for tables and tests.
inline constexpr std::size_t kMessagingErrorKindCount = 0
#define PST_MESSAGING_ERROR_COUNT(name, payload, pattern) +1
    PST_MESSAGING_ERRORS(PST_MESSAGING_ERROR_COUNT)
#undef PST_MESSAGING_ERROR_COUNT
    ;

// The variant's name, e.g. "EntryIdWrongStore".
std::string_view messaging_error_kind_name(MessagingErrorKind kind);

class MessagingError {
 public:
  using Payload =
      std::variant<std::monostate, NdbError, LtpError, PropertyType, NodeIdType, NodeId,
                   std::uint16_t, std::uint32_t, std::int32_t, std::size_t, std::string>;

  // One named constructor per kind, taking exactly that kind's payload:
  // MessagingError::EntryIdWrongStore(), MessagingError::StoreOpenFolder("..."), ...
#define PST_MESSAGING_ERROR_CTOR_None(name) static MessagingError name();
#define PST_MESSAGING_ERROR_CTOR_Ndb(name) static MessagingError name(NdbError inner);
#define PST_MESSAGING_ERROR_CTOR_Ltp(name) static MessagingError name(LtpError inner);
#define PST_MESSAGING_ERROR_CTOR_PropType(name) static MessagingError name(PropertyType type);
#define PST_MESSAGING_ERROR_CTOR_NidType(name) static MessagingError name(NodeIdType type);
#define PST_MESSAGING_ERROR_CTOR_Nid(name) static MessagingError name(NodeId node);
#define PST_MESSAGING_ERROR_CTOR_U16(name) static MessagingError name(std::uint16_t value);
#define PST_MESSAGING_ERROR_CTOR_U32(name) static MessagingError name(std::uint32_t value);
#define PST_MESSAGING_ERROR_CTOR_I32(name) static MessagingError name(std::int32_t value);
#define PST_MESSAGING_ERROR_CTOR_Size(name) static MessagingError name(std::size_t value);
#define PST_MESSAGING_ERROR_CTOR_Text(name) static MessagingError name(std::string text);
#define PST_MESSAGING_ERROR_CTOR(name, payload, pattern) PST_MESSAGING_ERROR_CTOR_##payload(name)
  PST_MESSAGING_ERRORS(PST_MESSAGING_ERROR_CTOR)
#undef PST_MESSAGING_ERROR_CTOR
#undef PST_MESSAGING_ERROR_CTOR_None
#undef PST_MESSAGING_ERROR_CTOR_Ndb
#undef PST_MESSAGING_ERROR_CTOR_Ltp
#undef PST_MESSAGING_ERROR_CTOR_PropType
#undef PST_MESSAGING_ERROR_CTOR_NidType
#undef PST_MESSAGING_ERROR_CTOR_Nid
#undef PST_MESSAGING_ERROR_CTOR_U16
#undef PST_MESSAGING_ERROR_CTOR_U32
#undef PST_MESSAGING_ERROR_CTOR_I32
#undef PST_MESSAGING_ERROR_CTOR_Size
#undef PST_MESSAGING_ERROR_CTOR_Text

  MessagingErrorKind kind() const { return kind_; }
  const Payload& payload() const { return payload_; }

  // The text the error is reported with, e.g. "Failed to open a folder: Store has been
  // dropped".
  std::string text() const;
  // The variant's name, followed by its payload in parentheses when it has one.
  std::string diagnostic() const;

  friend bool operator==(const MessagingError& a, const MessagingError& b) {
    return a.kind_ == b.kind_ && a.text() == b.text();
  }

 private:
  MessagingError(MessagingErrorKind kind, Payload payload)
      : kind_(kind), payload_(std::move(payload)) {}

  MessagingErrorKind kind_;
  Payload payload_;
};

// The input/output error of kind invalid data that owns the MessagingError; its text is the
// MessagingError's text.
IoError wrap_messaging_error(MessagingError error);

// The MessagingError inside an error made by wrap_messaging_error, or null.
inline const MessagingError* as_messaging_error(const IoError& error) {
  return error.cause<MessagingError>();
}

// Text carried by StoreRootHierarchyTableFailed, StoreOpenFolder, StoreNamedPropertyMap and
// StoreSearchUpdateQueue when the store's last strong reference is gone.
inline constexpr std::string_view kStoreDroppedText = "Store has been dropped";

}  // namespace pst
