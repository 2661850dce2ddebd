/*
 * Routes a command call by its exact name. cancel_archive is answered inline on the caller's
 * thread; each other command becomes one task on the runtime. Inside a task, a handler first
 * fetches its managed states, then reads its arguments in order, and it answers at the first
 * failure and returns. Database commands parse their statements and hand a job to the blocking
 * pool, whose callback sends the answer. An exception escaping a handler is turned into a failure
 * answer.
 */
#include "src/lib/dispatch.h"

#include <memory>
#include <new>
#include <string_view>

#include "src/db/database_state.h"
#include "src/db/jobs.h"
#include "src/db/statement.h"
#include "src/lib/archive_control.h"
#include "src/lib/arguments.h"
#include "src/lib/command_texts.h"
#include "src/lib/runtime.h"

namespace quillmarsh {
namespace {

using Handler = void (*)(AppHandle&, CommandCall&);

// Fetches the state of type T for the state parameter `field`, or answers the call with
// the missing-state text.
template <typename T>
std::shared_ptr<T> require_state(AppHandle& app, CommandCall& call, std::string_view field) {
  // An empty pointer means the state was never managed. The answer is sent here, so the caller
  // only has to return.
  auto state = app.states().try_get<T>();
  if (!state) call.responder->respond(CommandAnswer::failure(missing_state_text(field, call.name)));
  return state;
}

// Answers the call with the argument failure and says whether there was one.
template <typename T>
bool failed(CommandCall& call, const ArgRead<T>& read) {
  if (read.ok()) return false;
  // read.error already holds the full text, such as "invalid args `model` for command `local_ai`:
  // invalid type: integer `5`, expected a string".
  call.responder->respond(CommandAnswer::failure(read.error));
  return true;
}

// Runs a database job as the call's one blocking-pool task and answers its outcome. A job
// that never completes normally answers the worker-failure text.
template <typename Job>
void answer_from_blocking_job(AppHandle& app, CommandCall& call, Job job) {
  // Only call.responder is copied into the callback, so the answer can be sent after the handler
  // and its task have finished with the call.
  app.runtime().run_blocking<CommandAnswer>(
      std::move(job), [responder = call.responder](std::optional<CommandAnswer> answer) {
        // An empty optional means the job produced no answer, and the worker-failure text is sent
        // instead.
        responder->respond(answer ? std::move(*answer)
                                  : CommandAnswer::failure(db::kDatabaseWorkerFailedText));
      });
}

void db_query(AppHandle& app, CommandCall& call) {
  // Set first, before any step that can fail, so that failures answered without their own text
  // report the database text.
  call.responder->set_failure_text(db::kDatabaseFailedText);
  // State is looked up before any argument is read. With no database managed, even an empty
  // argument object gets the missing-state answer.
  auto database = require_state<db::DatabaseState>(app, call, "database");
  if (!database) return;
  const auto member = read_arg_value(call, "statement");
  if (failed(call, member)) return;
  // The reader returns either a Statement or an error. The error text is wrapped with the key and
  // the command, for example "invalid args `statement` for command `db_query`: missing field
  // `sql`".
  auto read = db::read_statement(*member.value);
  if (auto* error = std::get_if<db::StatementReadError>(&read)) {
    call.responder->respond(
        CommandAnswer::failure(invalid_args_text("statement", call.name, error->text)));
    return;
  }
  answer_from_blocking_job(
      app, call, [database, statement = std::get<db::Statement>(std::move(read))]() mutable {
        return db::run_query_job(std::move(database), std::move(statement));
      });
}

void db_transaction(AppHandle& app, CommandCall& call) {
  call.responder->set_failure_text(db::kDatabaseFailedText);
  auto database = require_state<db::DatabaseState>(app, call, "database");
  if (!database) return;
  const auto member = read_arg_value(call, "statements");
  if (failed(call, member)) return;
  // This reader expects a sequence; an object here fails with "invalid type: map, expected a
  // sequence".
  auto read = db::read_statement_list(*member.value);
  if (auto* error = std::get_if<db::StatementReadError>(&read)) {
    call.responder->respond(
        CommandAnswer::failure(invalid_args_text("statements", call.name, error->text)));
    return;
  }
  answer_from_blocking_job(
      app, call,
      [database, statements = std::get<std::vector<db::Statement>>(std::move(read))]() mutable {
        return db::run_transaction_job(std::move(database), std::move(statements));
      });
}

void import_archive(AppHandle& app, CommandCall& call) {
  // The order is the database, then control, then caseId, then path. The first one missing or
  // invalid is the one reported.
  auto database = require_state<db::DatabaseState>(app, call, "database");
  if (!database) return;
  auto control = require_state<ArchiveControl>(app, call, "control");
  if (!control) return;
  const auto case_id = read_text_arg(call, "caseId");
  if (failed(call, case_id)) return;
  // The path may be absent, and reading it fails only when it is present with a non-text type.
  const auto path = read_optional_text_arg(call, "path");
  if (failed(call, path)) return;
  call.responder->respond(CommandAnswer::failure(kImportNotBuiltText));
}

void local_ai(AppHandle& app, CommandCall& call) {
  // The model is read before the prompt. When both are bad, only the model is reported.
  const auto model = read_text_arg(call, "model");
  if (failed(call, model)) return;
  const auto prompt = read_text_arg(call, "prompt");
  if (failed(call, prompt)) return;
  call.responder->respond(CommandAnswer::failure(kLocalAiNotBuiltText));
}

void cancel_archive(AppHandle& app, CommandCall& call) {
  auto control = require_state<ArchiveControl>(app, call, "control");
  if (!control) return;
  // Always stores true, so repeated calls leave the flag set. The call's arguments are never read.
  control->cancel_requested->store(true);
  call.responder->respond(CommandAnswer::success("null"));
}

// One task on the runtime per call; a task that throws still answers.
void spawn_task(AppHandle& app, CommandCall&& call, Handler handler) {
  // The app is captured by reference, so it must outlive every spawned task. The call is moved
  // into the task, which leaves the caller's object moved-from.
  app.runtime().spawn([&app, call = std::move(call), handler]() mutable {
    try {
      handler(app, call);
    } catch (const std::bad_alloc&) {
      // Running out of memory is answered through respond_failure instead of building a new
      // answer.
      call.responder->respond_failure();
    } catch (...) {
      // If the handler had already answered, the responder answers only once, so this later answer
      // is dropped.
      call.responder->respond(CommandAnswer::failure(kCommandFailedText));
    }
  });
}

}  // namespace

// Returns false without touching the call, so an unknown name is left for the shell to answer.
bool dispatch_command(AppHandle& app, CommandCall&& call) {
  // Names are compared byte for byte: no case folding, no trimming.
  struct Route {
    std::string_view name;
    Handler handler;
  };
  static constexpr Route kAsync[] = {
      {"db_query", db_query},
      {"db_transaction", db_transaction},
      {"import_archive", import_archive},
      {"local_ai", local_ai},
  };
  // cancel_archive is checked first and runs right here. Its answer is sent before
  // dispatch_command returns.
  if (call.name == "cancel_archive") {
    cancel_archive(app, call);
    return true;
  }
  for (const Route& route : kAsync) {
    // This is an exact string_view comparison: "db_query " or "DB_QUERY" matches nothing.
    if (call.name == route.name) {
      spawn_task(app, std::move(call), route.handler);
      return true;
    }
  }
  return false;
}

}  // namespace quillmarsh
