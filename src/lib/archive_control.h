// The import control shared by cancel_archive (main thread), import_archive (runtime) and
// the import walk (blocking pool). The cancel flag has a block of its own so that the walk
// can hold it without holding the registry's value.
#pragma once

#include <atomic>
#include <memory>

namespace quillmarsh {

struct ArchiveControl {
  std::shared_ptr<std::atomic<bool>> cancel_requested = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> import_running{false};
};

}  // namespace quillmarsh
