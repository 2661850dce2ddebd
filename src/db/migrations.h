// The schema of the case database as the scripts that build it. Applying the script at
// position i brings the file's user_version from i to i + 1; the last position is the
// current version. Scripts are only ever appended: a shipped script never changes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quillmarsh::db {

extern const std::array<std::string_view, 2> MIGRATIONS;

// The user_version of a fully migrated file.
inline constexpr std::int64_t kCurrentSchemaVersion = 2;

}  // namespace quillmarsh::db
