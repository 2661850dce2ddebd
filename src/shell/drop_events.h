// File drag-and-drop as the web UI sees it: "drag-enter", "drag-leave" and "drag-drop"
// events. GTK reports a leave right before every drop; DropTracker turns GTK's signals
// into exactly one enter, then one leave or one drop per drag.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarsh::shell {

inline constexpr const char* kDragEnterEvent = "drag-enter";
inline constexpr const char* kDragLeaveEvent = "drag-leave";
inline constexpr const char* kDragDropEvent = "drag-drop";

// The local file paths of a text/uri-list selection; entries that are not file: URIs
// (and comment lines) are skipped.
std::vector<std::string> paths_from_uri_list(const std::vector<std::string>& uris);

// The JSON payload {"paths":[...]}.
std::string paths_payload(const std::vector<std::string>& paths);

class DropTracker {
 public:
  using Emit = std::function<void(std::string_view event, std::string payload_json)>;
  explicit DropTracker(Emit emit) : emit_(std::move(emit)) {}

  void motion();        // every drag-motion over the window
  void leave();         // GTK's drag-leave: may be the start of a drop
  void settle_leave();  // called from the main loop after leave() if no drop followed
  void drop_started();  // GTK's drag-drop
  void dropped(const std::vector<std::string>& paths);  // the drop's data arrived

  bool leave_pending() const { return leave_pending_; }

 private:
  Emit emit_;
  bool inside_ = false;
  bool leave_pending_ = false;
};

}  // namespace quillmarsh::shell
