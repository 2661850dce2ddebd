// Where the application keeps its per-user data: the XDG data home joined with the
// application identifier, holding the database file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillmarsh {

inline constexpr const char* kDatabaseFileName = "orlenby.sqlite3";

// The XDG data home from the two environment values (either may be null): an absolute
// XDG_DATA_HOME, else HOME/.local/share for an absolute HOME, else nullopt. A relative
// XDG_DATA_HOME is ignored, as the base-directory convention requires.
std::optional<std::filesystem::path> xdg_data_home(const char* xdg_data_home, const char* home);

// Creates `folder` and every missing parent with mode 0700 (the folder holds private
// correspondence); an existing folder is no error. Returns the file system's error text on
// failure.
std::optional<std::string> create_private_folder(const std::filesystem::path& folder);

// The operating system's text for an errno value, with its number: "Permission denied (os
// error 13)".
std::string os_error_text(int error_number);

}  // namespace quillmarsh
