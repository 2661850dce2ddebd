// Decoded property values: one alternative per PropertyType, in the same order, so that
// value.type() and the alternative index always agree. String8 and Unicode values keep
// the raw bytes or UTF-16 units; the format_* helpers turn them into UTF-8 text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pst/ltp/prop_type.h"

namespace pst {

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::uint8_t data4[8] = {};

  friend bool operator==(const Guid&, const Guid&) = default;
};

// A PtypObject value: the sub-node that holds the object and the object's size.
struct ObjectValue {
  std::uint32_t node_id = 0;
  std::uint32_t size = 0;

  friend bool operator==(const ObjectValue&, const ObjectValue&) = default;
};

using ByteList = std::vector<std::uint8_t>;
using UnitList = std::vector<std::uint16_t>;

namespace detail {
// Alternative i holds the payload of PropertyType i.
using PropertyPayload = std::variant<std::monostate,             // Null
                                     std::int16_t,               // Integer16
                                     std::int32_t,               // Integer32
                                     float,                      // Floating32
                                     double,                     // Floating64
                                     std::int64_t,               // Currency
                                     double,                     // FloatingTime
                                     std::uint32_t,              // ErrorCode
                                     bool,                       // Boolean
                                     std::int64_t,               // Integer64
                                     ByteList,                   // String8
                                     UnitList,                   // Unicode
                                     std::int64_t,               // Time (FILETIME)
                                     Guid,                       // Guid
                                     ByteList,                   // Binary
                                     ObjectValue,                // Object
                                     std::vector<std::int16_t>,  // MultipleInteger16
                                     std::vector<std::int32_t>,  // MultipleInteger32
                                     std::vector<float>,         // MultipleFloating32
                                     std::vector<double>,        // MultipleFloating64
                                     std::vector<std::int64_t>,  // MultipleCurrency
                                     std::vector<double>,        // MultipleFloatingTime
                                     std::vector<std::int64_t>,  // MultipleInteger64
                                     std::vector<ByteList>,      // MultipleString8
                                     std::vector<UnitList>,      // MultipleUnicode
                                     std::vector<std::int64_t>,  // MultipleTime
                                     std::vector<Guid>,          // MultipleGuid
                                     std::vector<ByteList>>;     // MultipleBinary
static_assert(std::variant_size_v<PropertyPayload> == kPropertyTypeCount);
}  // namespace detail

// The payload type that PropertyValue holds for type T.
template <PropertyType T>
using PropertyPayloadOf =
    std::variant_alternative_t<static_cast<std::size_t>(T), detail::PropertyPayload>;

class PropertyValue {
 public:
  // The Null value.
  PropertyValue() = default;

  template <PropertyType T>
  static PropertyValue make(PropertyPayloadOf<T> payload) {
    PropertyValue value;
    value.payload_.template emplace<static_cast<std::size_t>(T)>(std::move(payload));
    return value;
  }

  PropertyType type() const { return static_cast<PropertyType>(payload_.index()); }
  bool is(PropertyType type) const { return this->type() == type; }

  // The payload; nullptr when the value is of another type.
  template <PropertyType T>
  const PropertyPayloadOf<T>* get() const {
    return std::get_if<static_cast<std::size_t>(T)>(&payload_);
  }

  friend bool operator==(const PropertyValue&, const PropertyValue&) = default;

 private:
  detail::PropertyPayload payload_;
};

// Writes each byte as the character with the same code point (ISO 8859-1), as UTF-8.
void format_string8_value(std::span<const std::uint8_t> bytes, std::string& out);

// Writes UTF-16 units as UTF-8; a surrogate without its partner becomes U+FFFD.
void format_unicode_value(std::span<const std::uint16_t> units, std::string& out);

}  // namespace pst
