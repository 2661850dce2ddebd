// Property ids and property types: the vocabulary with which property contexts, table
// columns and the import talk about values. A type's position in the list is also the
// alternative index of PropertyValue.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "pst/result.h"

namespace pst {

// The upper half of a MAPI property tag; the key of property contexts and PropertyMaps.
using PropertyId = std::uint16_t;

// X(name, code): in PropertyValue alternative order.
#define PST_PROPERTY_TYPES(X)     \
  X(Null, 0x0001)                 \
  X(Integer16, 0x0002)            \
  X(Integer32, 0x0003)            \
  X(Floating32, 0x0004)           \
  X(Floating64, 0x0005)           \
  X(Currency, 0x0006)             \
  X(FloatingTime, 0x0007)         \
  X(ErrorCode, 0x000A)            \
  X(Boolean, 0x000B)              \
  X(Integer64, 0x0014)            \
  X(String8, 0x001E)              \
  X(Unicode, 0x001F)              \
  X(Time, 0x0040)                 \
  X(Guid, 0x0048)                 \
  X(Binary, 0x0102)               \
  X(Object, 0x000D)               \
  X(MultipleInteger16, 0x1002)    \
  X(MultipleInteger32, 0x1003)    \
  X(MultipleFloating32, 0x1004)   \
  X(MultipleFloating64, 0x1005)   \
  X(MultipleCurrency, 0x1006)     \
  X(MultipleFloatingTime, 0x1007) \
  X(MultipleInteger64, 0x1014)    \
  X(MultipleString8, 0x101E)      \
  X(MultipleUnicode, 0x101F)      \
  X(MultipleTime, 0x1040)         \
  X(MultipleGuid, 0x1048)         \
  X(MultipleBinary, 0x1102)

enum class PropertyType : std::uint8_t {
#define PST_PROPERTY_TYPE_ENUM(name, code) name,
  PST_PROPERTY_TYPES(PST_PROPERTY_TYPE_ENUM)
#undef PST_PROPERTY_TYPE_ENUM
};

inline constexpr std::size_t kPropertyTypeCount = 28;

// The name that error texts print for a type ("Null", "Integer32", ...).
std::string_view property_type_name(PropertyType type);

// The 16-bit code that the file stores for a type.
std::uint16_t property_type_code(PropertyType type);

// The type of a stored code; nullopt for a code outside the 28 known ones.
std::optional<PropertyType> property_type_from_known_code(std::uint16_t code);

// The type of a code read from the file; InvalidPropertyType for any other code.
Result<PropertyType> property_type_from_code(std::uint16_t code);

}  // namespace pst
