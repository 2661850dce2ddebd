/*
 * Turns a dropped uri-list into local paths and JSON payloads. DropTracker turns GTK drag signals
 * into enter, leave and drop events. A GTK leave is only marked pending, and a later motion or
 * drop clears it before settle_leave could emit it.
 */
#include "src/shell/drop_events.h"

#include <glib.h>

#include <nlohmann/json.hpp>

namespace quillmarsh::shell {

std::vector<std::string> paths_from_uri_list(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    // Empty lines and '#' comment lines are skipped. g_filename_from_uri returns null for URIs it
    // cannot map to a local file name, and those are skipped too.
    if (uri.empty() || uri[0] == '#') continue;
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (!path) continue;
    paths.emplace_back(path);
    g_free(path);
  }
  return paths;
}

std::string paths_payload(const std::vector<std::string>& paths) {
  // File names need not be UTF-8; invalid bytes become U+FFFD rather than failing the event.
  return nlohmann::json{{"paths", paths}}.dump(-1, ' ', false,
                                               nlohmann::json::error_handler_t::replace);
}

void DropTracker::motion() {
  leave_pending_ = false;
  // Only the first motion after being outside sends drag-enter, with an empty path list. Later
  // motions just cancel a pending leave.
  if (inside_) return;
  inside_ = true;
  emit_(kDragEnterEvent, paths_payload({}));
}

void DropTracker::leave() {
  if (inside_) leave_pending_ = true;
}

void DropTracker::settle_leave() {
  if (!leave_pending_) return;
  leave_pending_ = false;
  inside_ = false;
  emit_(kDragLeaveEvent, "{}");
}

void DropTracker::drop_started() { leave_pending_ = false; }

void DropTracker::dropped(const std::vector<std::string>& paths) {
  leave_pending_ = false;
  inside_ = false;
  emit_(kDragDropEvent, paths_payload(paths));
}

}  // namespace quillmarsh::shell
