#include "src/db/database_state.h"

#include <exception>

namespace quillmarsh::db {

DatabaseState::DatabaseState(Connection connection) : connection_(std::move(connection)) {}

DatabaseState::Guard::Guard(DatabaseState& state)
    : state_(state), lock_(state.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

DatabaseState::Guard::~Guard() {
  // More exceptions in flight than when the lock was taken: this holder is being unwound.
  if (std::uncaught_exceptions() > exceptions_at_entry_) state_.broken_ = true;
}

bool DatabaseState::Guard::broken() const { return state_.broken_; }

DatabaseState::Guard DatabaseState::lock() { return Guard(*this); }

bool DatabaseState::broken() {
  std::lock_guard<std::mutex> hold(mutex_);
  return broken_;
}

}  // namespace quillmarsh::db
