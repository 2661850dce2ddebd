/*
 * Maps a PropertyType to its printed name and stored 16-bit code through the one table kTypes. The
 * table is expanded from the same PST_PROPERTY_TYPES list as the enum, so entry i belongs to
 * enumerator i. Looking a code up is a linear scan over the table.
 */
#include "pst/ltp/prop_type.h"

#include <array>

#include "pst/ltp/ltp_error.h"

namespace pst {
namespace {

struct TypeEntry {
  std::string_view name;
  std::uint16_t code;
};

constexpr std::array<TypeEntry, kPropertyTypeCount> kTypes = {{
#define PST_PROPERTY_TYPE_ENTRY(name, code) {#name, code},
    PST_PROPERTY_TYPES(PST_PROPERTY_TYPE_ENTRY)
#undef PST_PROPERTY_TYPE_ENTRY
}};

}  // namespace

std::string_view property_type_name(PropertyType type) {
  return kTypes[static_cast<std::size_t>(type)].name;
}

std::uint16_t property_type_code(PropertyType type) {
  return kTypes[static_cast<std::size_t>(type)].code;
}

std::optional<PropertyType> property_type_from_known_code(std::uint16_t code) {
  for (std::size_t i = 0; i < kTypes.size(); ++i) {
    if (kTypes[i].code == code) return static_cast<PropertyType>(i);
  }
  return std::nullopt;
}

Result<PropertyType> property_type_from_code(std::uint16_t code) {
  // An unknown code becomes InvalidPropertyType, with the code carried in the error.
  if (const auto type = property_type_from_known_code(code)) return *type;
  return ltp_fail(LtpErrorKind::InvalidPropertyType, code);
}

}  // namespace pst
