/*
 * Works out where per-user data lives from two environment values and creates a folder chain that
 * only its owner can enter. It also turns errno values into readable text for the caller. Creation
 * walks the normalized path from the root, creating each missing level with mkdir. An existing
 * directory counts as success; any other failure stops the walk and returns the error text.
 */
#include "src/lib/data_folder.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace quillmarsh {

std::optional<std::filesystem::path> xdg_data_home(const char* xdg_data_home, const char* home) {
  // Only an absolute value counts, so an empty or relative XDG_DATA_HOME falls through to HOME.
  if (xdg_data_home && xdg_data_home[0] == '/') return std::filesystem::path(xdg_data_home);
  if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share";
  return std::nullopt;
}

std::optional<std::string> create_private_folder(const std::filesystem::path& folder) {
  // Walk down from the root so that every missing parent gets the same private mode,
  // rather than create_directories' umask-derived 0755.
  std::filesystem::path current;
  // The normalized path yields the root first, then each name: "/a/b" tries "/", then "/a", then
  // "/a/b". The root already exists, so the EEXIST branch passes it.
  for (const auto& part : folder.lexically_normal()) {
    current /= part;
    // A trailing separator gives an empty last element, which names nothing new.
    if (part.empty()) continue;
    // The umask can only clear bits, so a newly created level is at most 0700. Levels that already
    // exist keep their mode.
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    const int error = errno;
    struct stat info {};
    // EEXIST is accepted only for a directory. A file in the way reports ENOTDIR's text instead of
    // "File exists".
    if (error == EEXIST && ::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return os_error_text(error == EEXIST ? ENOTDIR : error);
  }
  return std::nullopt;
}

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

}  // namespace quillmarsh
