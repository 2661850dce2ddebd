/*
 * Builds MessagingError values and turns them into report text and diagnostic text, all from the
 * PST_MESSAGING_ERRORS table. The table is expanded twice here. Once it becomes kKinds, an array
 * of each kind's name and pattern indexed by the kind's enum value. Once it becomes one named
 * constructor per kind, typed by the table's payload column. text() fills the kind's pattern with
 * either a number or the payload's own text, while diagnostic() pairs the kind's name with a
 * readable form of the payload.
 */
#include "pst/messaging/messaging_error.h"

#include <array>
#include <utility>

#include "pst/text.h"

namespace pst {
namespace {

struct KindEntry {
  std::string_view name;
  std::string_view pattern;
};

// Rows come out in table order, the same order the enum is declared in, so a kind cast to size_t
// lands on its own row. The array size is counted from that same table.
constexpr std::array<KindEntry, kMessagingErrorKindCount> kKinds = {{
#define PST_MESSAGING_ERROR_ENTRY(name, payload, pattern) {#name, pattern},
    PST_MESSAGING_ERRORS(PST_MESSAGING_ERROR_ENTRY)
#undef PST_MESSAGING_ERROR_ENTRY
}};

const KindEntry& entry(MessagingErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// Payloads written as their own text (a name, an inner error's text) rather than as a number.
struct PayloadText {
  // Only reached for kinds without a payload when called through diagnostic's fallback, which
  // text() and diagnostic() both guard against.
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(const NdbError& e) const { return e.text(); }
  std::string operator()(const LtpError& e) const { return e.text(); }
  std::string operator()(PropertyType t) const { return std::string(property_type_name(t)); }
  std::string operator()(NodeIdType t) const { return std::string(node_id_type_name(t)); }
  std::string operator()(NodeId n) const { return n.text(); }
  std::string operator()(const std::string& s) const { return s; }
  // Catches the four integer alternatives and prints them in decimal. This is the form
  // diagnostic() shows, for example "InvalidSearchUpdateQueueSize(30)".
  template <class Number>
  std::string operator()(Number v) const {
    return std::to_string(v);
  }
};

// Numbers for the hexadecimal placeholders; an i32 prints its unsigned 32-bit pattern.
struct PayloadNumber {
  std::uint64_t operator()(std::uint16_t v) const { return v; }
  std::uint64_t operator()(std::uint32_t v) const { return v; }
  // Goes through uint32_t first so a negative value keeps its 32-bit pattern instead of being
  // sign-extended to 64 bits. For example, -1 prints as 0xFFFFFFFF.
  std::uint64_t operator()(std::int32_t v) const { return static_cast<std::uint32_t>(v); }
  std::uint64_t operator()(std::size_t v) const { return v; }
  template <class Other>
  std::uint64_t operator()(const Other&) const {
    return 0;
  }
};

// Must name the same alternatives PayloadNumber converts. A number type left out here would be
// rendered by PayloadText as decimal text instead of reaching the hexadecimal placeholders.
bool is_number(const MessagingError::Payload& payload) {
  return std::holds_alternative<std::uint16_t>(payload) ||
         std::holds_alternative<std::uint32_t>(payload) ||
         std::holds_alternative<std::int32_t>(payload) ||
         std::holds_alternative<std::size_t>(payload);
}

struct PayloadDiagnostic {
  std::string operator()(const NdbError& e) const { return e.diagnostic(); }
  std::string operator()(const LtpError& e) const { return e.diagnostic(); }
  // Text payloads are quoted so they stand apart from names, for example StoreOpenFolder("Store
  // has been dropped").
  std::string operator()(const std::string& s) const { return "\"" + s + "\""; }
  template <class Other>
  std::string operator()(const Other& other) const {
    // Names, node ids and numbers reuse their text form, so
    // InvalidMessageClass(PropertyType::Binary) shows as "InvalidMessageClass(Binary)".
    return PayloadText{}(other);
  }
};

}  // namespace

#define PST_MESSAGING_ERROR_DEF_None(name) \
  MessagingError MessagingError::name() { return {MessagingErrorKind::name, {}}; }
// in_place_type names the alternative outright, so the payload is stored as exactly the table's
// type rather than whatever the variant's conversion rules would pick among the several integer
// alternatives.
#define PST_MESSAGING_ERROR_DEF_WITH(name, type)                                            \
  MessagingError MessagingError::name(type value) {                                         \
    return {MessagingErrorKind::name, Payload(std::in_place_type<type>, std::move(value))}; \
  }
#define PST_MESSAGING_ERROR_DEF_Ndb(name) PST_MESSAGING_ERROR_DEF_WITH(name, NdbError)
#define PST_MESSAGING_ERROR_DEF_Ltp(name) PST_MESSAGING_ERROR_DEF_WITH(name, LtpError)
#define PST_MESSAGING_ERROR_DEF_PropType(name) PST_MESSAGING_ERROR_DEF_WITH(name, PropertyType)
#define PST_MESSAGING_ERROR_DEF_NidType(name) PST_MESSAGING_ERROR_DEF_WITH(name, NodeIdType)
#define PST_MESSAGING_ERROR_DEF_Nid(name) PST_MESSAGING_ERROR_DEF_WITH(name, NodeId)
#define PST_MESSAGING_ERROR_DEF_U16(name) PST_MESSAGING_ERROR_DEF_WITH(name, std::uint16_t)
#define PST_MESSAGING_ERROR_DEF_U32(name) PST_MESSAGING_ERROR_DEF_WITH(name, std::uint32_t)
#define PST_MESSAGING_ERROR_DEF_I32(name) PST_MESSAGING_ERROR_DEF_WITH(name, std::int32_t)
#define PST_MESSAGING_ERROR_DEF_Size(name) PST_MESSAGING_ERROR_DEF_WITH(name, std::size_t)
#define PST_MESSAGING_ERROR_DEF_Text(name) PST_MESSAGING_ERROR_DEF_WITH(name, std::string)
// Pasting the payload column onto the prefix picks the matching definition macro, so a table row
// whose payload is Text yields a constructor taking std::string.
#define PST_MESSAGING_ERROR_DEF(name, payload, pattern) PST_MESSAGING_ERROR_DEF_##payload(name)
PST_MESSAGING_ERRORS(PST_MESSAGING_ERROR_DEF)
#undef PST_MESSAGING_ERROR_DEF

std::string_view messaging_error_kind_name(MessagingErrorKind kind) { return entry(kind).name; }

// Example: UnknownAttachmentMethod(-1) is a number payload, so PayloadNumber gives 0xFFFFFFFF and
// the pattern "0x{:08X}" yields "Unrecognized PidTagAttachMethod on attachment: 0xFFFFFFFF".
std::string MessagingError::text() const {
  std::string_view pattern = entry(kind_).pattern;
  // Every payload-less row's pattern has no placeholder, so the pattern is already the full text.
  if (std::holds_alternative<std::monostate>(payload_)) return std::string(pattern);
  if (is_number(payload_)) return fill_pattern(pattern, {std::visit(PayloadNumber{}, payload_)});
  // The text is held in a named string because the string_view handed to fill_pattern must stay
  // valid for the whole call.
  std::string inner = std::visit(PayloadText{}, payload_);
  return fill_pattern(pattern, {std::string_view(inner)});
}

// Unlike text(), this shows a payload even when the pattern omits it, as
// NamedPropertyMapBucketNotFound's pattern does.
std::string MessagingError::diagnostic() const {
  std::string out(entry(kind_).name);
  if (!std::holds_alternative<std::monostate>(payload_)) {
    out += "(" + std::visit(PayloadDiagnostic{}, payload_) + ")";
  }
  return out;
}

IoError wrap_messaging_error(MessagingError error) { return IoError::wrap(std::move(error)); }

}  // namespace pst
