// Text forms of the layer's small enums.
#include "pst/ndb/crypt_method.h"
#include "pst/ndb/format.h"
#include "pst/ndb/page_type.h"

namespace pst {

// Only Unicode is tested for, so any value other than PstFormat::Unicode prints as "Ansi".
std::string_view pst_format_name(PstFormat format) {
  return format == PstFormat::Unicode ? "Unicode" : "Ansi";
}

std::string_view page_type_name(PageType type) {
  switch (type) {
    case PageType::None:
      return "None";
    case PageType::BlockBTree:
      return "BlockBTree";
    case PageType::NodeBTree:
      return "NodeBTree";
    case PageType::FreeMap:
      return "FreeMap";
    case PageType::AllocationPageMap:
      return "AllocationPageMap";
    case PageType::AllocationMap:
      return "AllocationMap";
    case PageType::FreePageMap:
      return "FreePageMap";
    case PageType::DensityList:
      return "DensityList";
  }
  // The switch covers each PageType enumerator, so this return runs only for a number cast in from
  // outside the enum, which then prints as "None", the same as PageType::None.
  return "None";
}

std::string_view crypt_method_name(NdbCryptMethod method) {
  switch (method) {
    case NdbCryptMethod::None:
      return "None";
    case NdbCryptMethod::Permute:
      return "Permute";
    case NdbCryptMethod::Cyclic:
      return "Cyclic";
  }
  // This is reached only for a value outside the enum, which prints the same as
  // NdbCryptMethod::None.
  return "None";
}

}  // namespace pst
