// The one database connection of the process behind one lock. Created once after the file
// is opened and held by shared_ptr: the start-up code keeps one reference, every database
// job and the archive import take another for as long as they run, and each of them locks
// the connection only while it uses it.
#pragma once

#include <memory>
#include <mutex>

#include "src/db/database.h"
#include "src/db/statement_cache.h"

namespace quillmarsh::db {

class DatabaseState {
 public:
  explicit DatabaseState(Connection connection);
  DatabaseState(const DatabaseState&) = delete;
  DatabaseState& operator=(const DatabaseState&) = delete;

  // Exclusive use of the connection for one holder. A holder that ends abnormally (an
  // exception leaves its scope while it holds the lock) marks the lock broken, because the
  // connection may be in any state halfway through its work; a broken lock stays broken
  // for the life of the process and every later holder must refuse to use the connection.
  class Guard {
   public:
    Guard(Guard&&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard();

    // Whether an earlier holder ended abnormally.
    bool broken() const;
    // The connection; valid while this guard lives.
    sqlite3* connection() const { return state_.connection_.get(); }
    // Statements kept on this connection; use them only while this guard lives.
    StatementCache& statements() const { return state_.statements_; }

   private:
    friend class DatabaseState;
    explicit Guard(DatabaseState& state);

    DatabaseState& state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  // Waits for the lock. Not re-entrant: a holder never locks again before its guard ends.
  Guard lock();

  // Whether the lock is broken, read under the lock.
  bool broken();

 private:
  Connection connection_;
  // After the connection: destroyed first, so its statements are finalised before the close.
  StatementCache statements_;
  std::mutex mutex_;
  bool broken_ = false;  // guarded by mutex_
};

}  // namespace quillmarsh::db
