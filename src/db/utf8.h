// UTF-8 checks for texts that cross into JSON: SQLite hands back whatever bytes a TEXT
// value holds, and a file path on this platform is bytes as well.
#pragma once

#include <string>
#include <string_view>

namespace quillmarsh::db {

bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, for error texts.
std::string lossy_utf8(std::string_view bytes);

}  // namespace quillmarsh::db
