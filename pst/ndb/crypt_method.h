// The encoding of a file's data blocks, the HEADER's bCryptMethod; error texts print it by name.
#pragma once

#include <cstdint>
#include <string_view>

namespace pst {

enum class NdbCryptMethod : std::uint8_t { None = 0, Permute = 1, Cyclic = 2 };

std::string_view crypt_method_name(NdbCryptMethod method);

}  // namespace pst
