// Text helpers shared by every part of the native side that compares names and addresses.
#pragma once

#include <string>
#include <string_view>

namespace quillmarsh {

// Unicode default full lower-case mapping (locale-independent, context-sensitive final
// sigma), the same mapping as the web UI's String.prototype.toLowerCase. Invalid UTF-8
// sequences are replaced by U+FFFD before mapping.
std::string lowercase_full(std::string_view utf8);

}  // namespace quillmarsh
