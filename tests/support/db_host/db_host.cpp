// Test host: opens the database file named on the command line and answers one request per
// line on stdin, in order, with one line on stdout:
//   {"id":1,"command":"db_query","args":{"statement":{"sql":"SELECT 1 AS a","params":[]}}}
//   -> {"id":1,"ok":[{"a":1}]}
//   {"id":2,"command":"db_transaction","args":{"statements":[...]}}
//   -> {"id":2,"ok":[1]}   or   {"id":2,"error":"<text>"}
//   {"id":3,"command":"import_archive","args":{"caseId":"c","path":"/tmp/a.pst"}}
//   -> {"event":"archive-progress","payload":{...summary...}}   one line per event, then
//   -> {"id":3,"ok":{...summary...}}
//   {"id":4,"command":"cancel_archive","args":{}}   -> {"id":4,"ok":null}
// An import runs beside the request loop, as in the window: while it runs, other requests
// are answered (queries between two messages, cancel_archive at once), so their answers may
// come before the import's. Without a path the dialog counts as dismissed (answer null).
// Arguments are read with the dispatcher's texts. If the file cannot be opened it prints
// {"fatal":"<text>"} and exits 1. At the end of stdin it waits for a running import, then
// exits.
#include <fmt/format.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "src/archive/import_job.h"
#include "src/archive/import_texts.h"
#include "src/db/database.h"
#include "src/db/database_state.h"
#include "src/db/jobs.h"
#include "src/db/statement.h"
#include "src/lib/archive_control.h"
#include "src/lib/arguments.h"
#include "src/lib/command_answer.h"

namespace {

using nlohmann::json;
using namespace quillmarsh;

std::string invalid_args(const std::string& key, const std::string& command,
                         const std::string& detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

// The value of the argument `key`, or the dispatcher's missing-key text in *error.
const json* argument(const json& args, const std::string& key, const std::string& command,
                     std::string* error) {
  if (args.is_object()) {
    auto found = args.find(key);
    if (found != args.end()) return &*found;
  }
  *error =
      invalid_args(key, command, fmt::format("command {} missing required key {}", command, key));
  return nullptr;
}

CommandAnswer answer(const std::shared_ptr<db::DatabaseState>& state,
                     const std::shared_ptr<ArchiveControl>& control, const std::string& command,
                     const json& args) {
  std::string error;
  if (command == "db_query") {
    const json* value = argument(args, "statement", command, &error);
    if (!value) return CommandAnswer::failure(error);
    auto statement = db::read_statement(*value);
    if (auto* failed = std::get_if<db::StatementReadError>(&statement)) {
      return CommandAnswer::failure(invalid_args("statement", command, failed->text));
    }
    return db::run_query_job(state, std::move(std::get<db::Statement>(statement)));
  }
  if (command == "db_transaction") {
    const json* value = argument(args, "statements", command, &error);
    if (!value) return CommandAnswer::failure(error);
    auto statements = db::read_statement_list(*value);
    if (auto* failed = std::get_if<db::StatementReadError>(&statements)) {
      return CommandAnswer::failure(invalid_args("statements", command, failed->text));
    }
    return db::run_transaction_job(state,
                                   std::move(std::get<std::vector<db::Statement>>(statements)));
  }
  if (command == "cancel_archive") {
    control->cancel_requested->store(true);
    return CommandAnswer::success("null");
  }
  return CommandAnswer::failure(fmt::format("Command {} not found", command));
}

std::string error_line(const json& id, const std::string& text) {
  return fmt::format("{{\"id\":{},\"error\":{}}}", id.dump(),
                     json(text).dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string answer_line(const json& id, const CommandAnswer& result) {
  if (result.ok) return fmt::format("{{\"id\":{},\"ok\":{}}}", id.dump(), result.body);
  return error_line(id, result.error);
}

// Lines from the request loop and the import thread, each written whole.
class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard hold(mutex_);
    std::cout << text << std::endl;
  }

 private:
  std::mutex mutex_;
};

// caseId and path read by the dispatcher's own readers, or the failure text.
bool read_import_args(const json& args, std::string& case_id, std::optional<std::string>& path,
                      std::string& error) {
  CommandCall call{"import_archive", args, false, nullptr};
  auto case_arg = read_text_arg(call, "caseId");
  if (!case_arg.ok()) {
    error = case_arg.error;
    return false;
  }
  auto path_arg = read_optional_text_arg(call, "path");
  if (!path_arg.ok()) {
    error = path_arg.error;
    return false;
  }
  case_id = std::move(*case_arg.value);
  path = std::move(*path_arg.value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: db_host <database-file>\n";
    return 2;
  }
  auto opened = db::open_database(argv[1]);
  if (!opened.ok()) {
    std::cout << json{{"fatal", opened.error().message}}.dump(-1, ' ', false,
                                                              json::error_handler_t::replace)
              << std::endl;
    return 1;
  }
  auto state = std::make_shared<db::DatabaseState>(std::move(opened.value()));
  auto control = std::make_shared<ArchiveControl>();
  Output out;
  std::thread import_thread;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json request = json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
      out.line(error_line(nullptr, "request is not a JSON object"));
      continue;
    }
    json id = request.value("id", json());
    json command = request.value("command", json());
    if (!command.is_string()) {
      out.line(error_line(id, "request has no command"));
      continue;
    }
    json args = request.value("args", json::object());
    if (command == "import_archive") {
      std::string case_id, error;
      std::optional<std::string> path;
      if (!read_import_args(args, case_id, path, error)) {
        out.line(error_line(id, error));
        continue;
      }
      if (control->import_running.load()) {
        out.line(error_line(id, archive::kAlreadyImportingText));
        continue;
      }
      if (import_thread.joinable()) import_thread.join();
      // Claimed here, before the next request is read, so a second import sent right after
      // is refused as it would be in the window.
      auto claim = archive::ImportClaim::acquire(control);
      import_thread =
          std::thread([&out, state, control, id, case_id, path,
                       claim = std::shared_ptr<archive::ImportClaim>(std::move(claim))]() mutable {
            archive::WalkOptions options;
            options.progress = [&out](std::string summary) {
              out.line(fmt::format("{{\"event\":\"{}\",\"payload\":{}}}", archive::kProgressEvent,
                                   summary));
            };
            std::optional<CommandAnswer> result;
            try {
              result = archive::import_job_answer(archive::import_archive_job(
                  {}, *state, *control->cancel_requested, case_id, path, options));
            } catch (...) {
            }
            claim->finish(result.has_value());
            out.line(answer_line(
                id, result ? *result : CommandAnswer::failure(archive::kWorkerFailedText)));
          });
      continue;
    }
    out.line(answer_line(id, answer(state, control, command.get<std::string>(), args)));
  }
  if (import_thread.joinable()) import_thread.join();
  return 0;
}
