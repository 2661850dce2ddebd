/*
 * Saves one PST message as an `emails` row plus its recipient and attachment rows inside a single
 * deferred transaction. save_pst_message reads the message into a record and returns the reader's
 * failure text unchanged; otherwise it hands the record to store_pst_message_record. That function
 * derives the row id from the case id and the import hash, begins the transaction and inserts the
 * email row. Only if that insert added a row does it insert the child rows, and then it commits.
 * Every statement comes from the caller's statement cache, and RollbackGuard undoes the
 * transaction on any early return or exception.
 */
#include "src/archive/save_pst_message.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "src/archive/import_texts.h"
#include "src/archive/timestamp.h"
#include "src/lib/text.h"

namespace quillmarsh::archive {
namespace {

constexpr std::string_view kBeginSql = "BEGIN DEFERRED";
constexpr std::string_view kCommitSql = "COMMIT";
// The conflict clause turns a repeated (estate_id, import_hash) pair into a silent no-op instead
// of an error; the caller tells the two apart afterwards through sqlite3_changes64. The
// placeholders are bound positionally in column order.
constexpr std::string_view kInsertEmailSql =
    "INSERT INTO emails(id,estate_id,sender_email,sender_name,subject,sent_at,body_text,"
    "body_html,internet_message_id,in_reply_to,references_json,import_hash,imported_at,"
    "original_filename) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(estate_id,import_hash) "
    "DO NOTHING";
constexpr std::string_view kInsertRecipientSql =
    "INSERT INTO email_recipients(id,email_id,recipient_type,email_address,display_name) "
    "VALUES(?,?,?,?,?)";
constexpr std::string_view kInsertAttachmentSql =
    "INSERT INTO attachments(id,email_id,filename,size_bytes) VALUES(?,?,?,?)";

// Ends the message's transaction with ROLLBACK on every way out that did not commit, an
// exception included, so the connection is never handed back inside a transaction. It
// neither allocates nor throws, so it is safe while unwinding.
class RollbackGuard {
 public:
  explicit RollbackGuard(sqlite3* connection) : connection_(connection) {}
  RollbackGuard(const RollbackGuard&) = delete;
  RollbackGuard& operator=(const RollbackGuard&) = delete;
  ~RollbackGuard() {
    // sqlite3_get_autocommit is nonzero once no transaction is open, so after a successful COMMIT
    // nothing happens here; the ROLLBACK result is ignored.
    if (!sqlite3_get_autocommit(connection_)) {
      sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }

 private:
  sqlite3* connection_;
};

// Binds by position; texts stay owned by the caller until the statement has run.
class Binder {
 public:
  explicit Binder(sqlite3_stmt* statement) : statement_(statement) {}
  Binder& text(std::string_view value) {
    // SQLITE_STATIC stops SQLite from copying the bytes, so every bound string must outlive the
    // step, which is why the function keeps its derived texts in named locals. index_ is
    // pre-incremented because SQLite parameters start at 1, and ok_ is combined with &=, so one
    // failed bind makes ok() false while later binds still run.
    ok_ &= sqlite3_bind_text64(statement_, ++index_, value.data(), value.size(), SQLITE_STATIC,
                               SQLITE_UTF8) == SQLITE_OK;
    return *this;
  }
  Binder& text(const std::string& value) { return text(std::string_view(value)); }
  Binder& text(const std::optional<std::string>& value) {
    return value ? text(std::string_view(*value)) : null();
  }
  // Both branches advance index_ exactly once, so an absent value keeps later parameters in
  // position by binding NULL.
  Binder& integer(const std::optional<std::int32_t>& value) {
    ok_ &= (value ? sqlite3_bind_int64(statement_, ++index_, *value)
                  : sqlite3_bind_null(statement_, ++index_)) == SQLITE_OK;
    return *this;
  }
  Binder& null() {
    ok_ &= sqlite3_bind_null(statement_, ++index_) == SQLITE_OK;
    return *this;
  }
  bool ok() const { return ok_; }

 private:
  sqlite3_stmt* statement_;
  int index_ = 0;
  bool ok_ = true;
};

// Runs a statement without parameters; whether it completed.
bool execute(sqlite3* connection, db::StatementCache& statements, std::string_view sql) {
  db::CachedStatement statement = statements.get(connection, sql);
  // A null statement from the cache counts as failure, as does any step result other than
  // SQLITE_DONE.
  return statement && sqlite3_step(statement.get()) == SQLITE_DONE;
}

std::string references_json(const std::vector<std::string>& references) {
  // Indent -1 gives compact output, ensure_ascii false keeps non-ASCII characters as they are, and
  // the replace handler substitutes invalid UTF-8 instead of throwing; for example,
  // {"<a@x>","<b@x>"} becomes ["<a@x>","<b@x>"].
  return nlohmann::json(references).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

SaveOutcome store_pst_message_record(sqlite3* connection, db::StatementCache& statements,
                                     const PstMessageRecord& record, std::string_view case_id,
                                     std::string_view original_filename, const Clock& clock) {
  // The hash serves twice: it feeds the unique conflict key and it fixes email_id, so re-importing
  // the same message yields the same ids.
  const std::string identity = identity_json(record);
  const std::string hash = import_hash(identity);
  const std::string email_id = email_row_id(case_id, hash);

  // The guard does not exist yet when BEGIN fails, so no ROLLBACK is attempted on that path.
  if (!execute(connection, statements, kBeginSql)) return std::string(kDatabaseUnavailableText);
  RollbackGuard rollback(connection);

  const std::string sender_email = lowercase_full(record.sender_address);
  const std::string references = references_json(record.references);
  // An empty Clock falls back to the real time, and either is read only after BEGIN has succeeded.
  const std::string imported_at = clock ? clock() : now_timestamp();

  bool inserted = false;
  {
    db::CachedStatement insert = statements.get(connection, kInsertEmailSql);
    if (!insert) return std::string(kCouldNotSaveMessageText);
    Binder bind(insert.get());
    bind.text(email_id)
        .text(case_id)
        .text(sender_email)
        .text(record.sender_name)
        .text(record.subject)
        .text(record.sent_at)
        .text(record.body_text)
        .text(record.body_html)
        .text(record.message_id)
        .text(record.in_reply_to)
        .text(references)
        .text(hash)
        .text(imported_at)
        .text(original_filename);
    if (!bind.ok() || sqlite3_step(insert.get()) != SQLITE_DONE) {
      return std::string(kCouldNotSaveMessageText);
    }
    // sqlite3_changes64 reports rows changed by the last completed insert; 0 means the conflict
    // clause skipped it, so the message is a duplicate.
    inserted = sqlite3_changes64(connection) > 0;
  }

  // A duplicate writes no child rows, so an existing message's recipients and attachments are
  // never doubled; the empty transaction still commits and false is returned.
  if (inserted) {
    std::string row_id;
    for (std::size_t i = 0; i < record.recipients.size(); ++i) {
      const PstRecipientRecord& r = record.recipients[i];
      // Child ids are the email id, a type letter and the zero-based index; for example, the
      // second recipient gets email_id + "-r1".
      row_id = email_id + "-r" + std::to_string(i);
      db::CachedStatement insert = statements.get(connection, kInsertRecipientSql);
      if (!insert) return std::string(kCouldNotSaveRecipientsText);
      Binder bind(insert.get());
      bind.text(row_id).text(email_id).text(r.type).text(r.address).text(r.display_name);
      if (!bind.ok() || sqlite3_step(insert.get()) != SQLITE_DONE) {
        return std::string(kCouldNotSaveRecipientsText);
      }
    }
    for (std::size_t i = 0; i < record.attachments.size(); ++i) {
      const PstAttachmentRecord& a = record.attachments[i];
      row_id = email_id + "-a" + std::to_string(i);
      db::CachedStatement insert = statements.get(connection, kInsertAttachmentSql);
      if (!insert) return std::string(kCouldNotSaveAttachmentsText);
      Binder bind(insert.get());
      // A missing size is stored as NULL.
      bind.text(row_id).text(email_id).text(a.filename).integer(a.size);
      if (!bind.ok() || sqlite3_step(insert.get()) != SQLITE_DONE) {
        return std::string(kCouldNotSaveAttachmentsText);
      }
    }
  }

  // If COMMIT fails while the transaction is still open, the guard rolls it back on return.
  if (!execute(connection, statements, kCommitSql)) return std::string(kCouldNotCommitText);
  return inserted;
}

SaveOutcome save_pst_message(sqlite3* connection, db::StatementCache& statements,
                             const pst::PstMessage& message, std::string_view case_id,
                             std::string_view original_filename, const Clock& clock) {
  auto record = read_pst_message_record(message);
  if (auto* failure = std::get_if<std::string>(&record)) return std::move(*failure);
  return store_pst_message_record(connection, statements, std::get<PstMessageRecord>(record),
                                  case_id, original_filename, clock);
}

}  // namespace quillmarsh::archive
