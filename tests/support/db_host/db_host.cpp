// Test host: opens the database file named on the command line and answers one request per
// line on stdin, in order, with one line on stdout:
//   {"id":1,"command":"db_query","args":{"statement":{"sql":"SELECT 1 AS a","params":[]}}}
//   -> {"id":1,"ok":[{"a":1}]}
//   {"id":2,"command":"db_transaction","args":{"statements":[...]}}
//   -> {"id":2,"ok":[1]}   or   {"id":2,"error":"<text>"}
// Arguments are read with the dispatcher's texts; a line that is not one JSON object (or
// holds a NUL, or nests deeper than the shell accepts) answers "request is not a JSON
// object". If the file cannot be opened it prints
// {"fatal":"<text>"} and exits 1. It exits at the end of stdin.
#include <fmt/format.h>

#include <iostream>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "src/db/database.h"
#include "src/db/database_state.h"
#include "src/db/jobs.h"
#include "src/db/statement.h"
#include "src/lib/command_answer.h"
#include "src/lib/command_message.h"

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

CommandAnswer answer(const std::shared_ptr<db::DatabaseState>& state, const std::string& command,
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
  return CommandAnswer::failure(fmt::format("Command {} not found", command));
}

std::string error_line(const json& id, const std::string& text) {
  return fmt::format("{{\"id\":{},\"error\":{}}}", id.dump(),
                     json(text).dump(-1, ' ', false, json::error_handler_t::replace));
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

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // Read as the shell reads the page's messages: one JSON value, no NUL, bounded depth.
    auto request = parse_message_json(line);
    if (!request || !request->is_object()) {
      std::cout << error_line(nullptr, "request is not a JSON object") << std::endl;
      continue;
    }
    json id = request->value("id", json());
    json command = request->value("command", json());
    if (!command.is_string()) {
      std::cout << error_line(id, "request has no command") << std::endl;
      continue;
    }
    json args = json::object();
    if (auto found = request->find("args"); found != request->end()) args = std::move(*found);
    CommandAnswer result = answer(state, command.get<std::string>(), args);
    // The answer line copies the body once more; without the memory for it the request
    // ends with the commands' failure text, as the shell's reply does.
    std::string reply;
    try {
      reply = result.ok ? fmt::format("{{\"id\":{},\"ok\":{}}}", id.dump(), result.body)
                        : error_line(id, result.error);
    } catch (const std::bad_alloc&) {
      result = CommandAnswer{};
      reply = error_line(id, db::kDatabaseFailedText);
    }
    std::cout << reply << std::endl;
  }
  return 0;
}
