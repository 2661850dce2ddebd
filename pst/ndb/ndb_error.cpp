/*
 * Expands the PST_NDB_ERRORS list into one table row per variant, holding its name, payload kind
 * and text pattern, and every NdbError method finds its variant's row by the Kind's numeric value.
 * The constructors cut the stored numbers to the payload's width, so text, diagnostics and
 * equality all see the same value. text() fills the pattern with the payload, and diagnostic()
 * prints the variant name with the payload in parentheses. The free functions expose a row's
 * fields and wrap an error into an IoError.
 */
#include "pst/ndb/ndb_error.h"

#include <array>

#include "pst/ndb/node_id.h"
#include "pst/text.h"

namespace pst {
namespace {

struct VariantInfo {
  std::string_view name;
  NdbError::Payload payload;
  std::string_view pattern;
};

// The same list expands to the Kind enumerators in the header, in the same order, so row i here
// belongs to Kind value i; the static_assert below stops the build if the list and
// kNdbErrorVariantCount disagree.
constexpr std::array kVariants = {
#define PST_NDB_ERROR_INFO(name, payload, text) \
  VariantInfo{#name, NdbError::Payload::payload, text},
    PST_NDB_ERRORS(PST_NDB_ERROR_INFO)
#undef PST_NDB_ERROR_INFO
};
static_assert(kVariants.size() == kNdbErrorVariantCount);

// There is no bounds check, so kind must be one of the declared enumerators.
const VariantInfo& info(NdbError::Kind kind) { return kVariants[static_cast<std::size_t>(kind)]; }

// For example, a U16 payload given 0x12345 keeps 0x2345. PageType and CryptMethod values are
// single bytes and take the U8 mask. None and Io store zero, so errors of those kinds compare on
// kind and inner error only. U64 and Size keep the value whole.
std::uint64_t cut_to_payload(NdbError::Payload payload, std::uint64_t value) {
  switch (payload) {
    case NdbError::Payload::U8:
    case NdbError::Payload::U8Pair:
    case NdbError::Payload::PageType:
    case NdbError::Payload::CryptMethod:
      return value & 0xFF;
    case NdbError::Payload::U16:
      return value & 0xFFFF;
    case NdbError::Payload::U32:
    case NdbError::Payload::NodeId:
      return value & 0xFFFFFFFF;
    case NdbError::Payload::None:
    case NdbError::Payload::Io:
      return 0;
    case NdbError::Payload::U64:
    case NdbError::Payload::Size:
      break;
  }
  return value;
}

}  // namespace

// second is kept only for U8Pair, cut to one byte; every other variant stores zero, so a stray
// second argument never affects equality.
NdbError::NdbError(Kind kind, std::uint64_t value, std::uint64_t second)
    : kind_(kind),
      value_(cut_to_payload(info(kind).payload, value)),
      second_(info(kind).payload == Payload::U8Pair ? second & 0xFF : 0) {}

// value_ and second_ stay 0, and copies of the error share one const inner IoError through the
// shared_ptr.
NdbError::NdbError(Kind kind, IoError inner)
    : kind_(kind), inner_(std::make_shared<const IoError>(std::move(inner))) {}

std::string NdbError::text() const {
  const VariantInfo& v = info(kind_);
  // The PageType, CryptMethod and NodeId payloads turn the stored number back into a name. Every
  // number payload goes to the default branch, where the pattern's format spec sets the hex width.
  switch (v.payload) {
    case Payload::None:
      return std::string(v.pattern);
    case Payload::U8Pair:
      return fill_pattern(v.pattern, {value_, second_});
    case Payload::PageType:
      return fill_pattern(v.pattern, {page_type_name(static_cast<PageType>(value_))});
    case Payload::CryptMethod:
      return fill_pattern(v.pattern, {crypt_method_name(static_cast<NdbCryptMethod>(value_))});
    case Payload::NodeId: {
      std::string id = NodeId(static_cast<std::uint32_t>(value_)).text();
      return fill_pattern(v.pattern, {std::string_view(id)});
    }
    case Payload::Io: {
      // An Io variant built through the number constructor has no inner error and fills the
      // pattern with an empty string.
      std::string inner = inner_ ? inner_->diagnostic() : std::string();
      return fill_pattern(v.pattern, {std::string_view(inner)});
    }
    default:
      return fill_pattern(v.pattern, {value_});
  }
}

std::string NdbError::diagnostic() const {
  const VariantInfo& v = info(kind_);
  std::string out(v.name);
  switch (v.payload) {
    case Payload::None:
      return out;
    case Payload::U8Pair:
      return out + "(" + std::to_string(value_) + ", " + std::to_string(second_) + ")";
    case Payload::PageType:
      return out + "(" + std::string(page_type_name(static_cast<PageType>(value_))) + ")";
    case Payload::CryptMethod:
      return out + "(" + std::string(crypt_method_name(static_cast<NdbCryptMethod>(value_))) + ")";
    case Payload::NodeId:
      return out + "(" + NodeId(static_cast<std::uint32_t>(value_)).text() + ")";
    case Payload::Io:
      return out + "(" + (inner_ ? inner_->diagnostic() : std::string()) + ")";
    default:
      return out + "(" + std::to_string(value_) + ")";
  }
}

// When either side has no inner error, the two are equal only if both lack one. When both have
// one, they are compared by kind and text rather than by pointer, so separately built errors
// match.
bool NdbError::operator==(const NdbError& other) const {
  if (kind_ != other.kind_ || value_ != other.value_ || second_ != other.second_) return false;
  if (!inner_ || !other.inner_) return inner_ == other.inner_;
  return inner_->kind() == other.inner_->kind() && inner_->text() == other.inner_->text();
}

std::string_view ndb_error_name(NdbError::Kind kind) { return info(kind).name; }
NdbError::Payload ndb_error_payload(NdbError::Kind kind) { return info(kind).payload; }
std::string_view ndb_error_pattern(NdbError::Kind kind) { return info(kind).pattern; }

IoError wrap_ndb_error(NdbError error) { return IoError::wrap(std::move(error)); }

}  // namespace pst
