/*
 * Drives dispatch_command through call_command on a test app and checks the exact answers. It
 * covers name matching, argument failures and the order of state and argument checks. It also
 * covers the database jobs, concurrent calls, cancellation and the responder's exactly-once rule.
 */
#include "src/lib/dispatch.h"

#include <gtest/gtest.h>

#include <future>

#include "src/db/database.h"
#include "src/db/database_state.h"
#include "src/db/jobs.h"
#include "src/lib/archive_control.h"
#include "src/lib/test_app.h"

namespace quillmarsh {
namespace {

using nlohmann::json;

class Dispatch : public ::testing::Test {
 protected:
  // Both the in-memory database and the ArchiveControl state are managed, so every command gets
  // past its state lookup.
  Dispatch() {
    auto opened = db::open_database(":memory:");
    EXPECT_TRUE(opened.ok());
    app_.states().manage(std::make_shared<db::DatabaseState>(std::move(opened.value())));
    app_.states().manage(std::make_shared<ArchiveControl>());
  }

  // Expects the call to be handled. An unhandled call still returns a failure whose text marks it
  // as not handled.
  CommandAnswer answer_of(const std::string& name, json args) {
    auto answer = call_command(app_, name, std::move(args));
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(CommandAnswer::failure("<not handled>"));
  }

  // The bytes flag makes call_command send a bytes payload instead of JSON arguments. The test
  // fails if the answer succeeds.
  std::string error_of(const std::string& name, json args, bool bytes = false) {
    auto answer = call_command(app_, name, std::move(args), bytes);
    if (!answer) return "<not handled>";
    EXPECT_FALSE(answer->ok) << name << " answered " << answer->body;
    return answer->error;
  }

  TestApp app_;
};

TEST_F(Dispatch, NamesAreMatchedByteForByte) {
  // Each name differs from a real command by case, whitespace, a missing character or a newline,
  // and none is handled.
  for (const char* name : {"DB_QUERY", " db_query", "db_query ", "Cancel_archive", "", "dbquery",
                           "plugin:event|listen", "db_query\n"}) {
    EXPECT_FALSE(call_command(app_, name).has_value()) << '"' << name << '"';
  }
}

TEST_F(Dispatch, ArgumentFailuresAnswerTheirExactTexts) {
  struct Case {
    std::string command;
    json args;
    std::string expected;
  };
  // Each case breaks one argument, and the expected text names the first key read that fails,
  // along with its reason.
  const std::vector<Case> cases = {
      {"db_query", json::object(),
       "invalid args `statement` for command `db_query`: command db_query missing required key "
       "statement"},
      {"db_transaction", json::object(),
       "invalid args `statements` for command `db_transaction`: command db_transaction missing "
       "required key statements"},
      {"local_ai",
       {{"model", 5}, {"prompt", "p"}},
       "invalid args `model` for command `local_ai`: invalid type: integer `5`, expected a string"},
      {"local_ai",
       {{"model", "m"}},
       "invalid args `prompt` for command `local_ai`: command local_ai missing required key "
       "prompt"},
      {"local_ai",
       {{"model", "m"}, {"prompt", nullptr}},
       "invalid args `prompt` for command `local_ai`: invalid type: null, expected a string"},
      {"local_ai",
       {{"prompt", true}},
       "invalid args `model` for command `local_ai`: command local_ai missing required key model"},
      {"import_archive", json::object(),
       "invalid args `caseId` for command `import_archive`: command import_archive missing "
       "required key caseId"},
      {"import_archive",
       {{"caseId", json::array()}},
       "invalid args `caseId` for command `import_archive`: invalid type: sequence, expected a "
       "string"},
      {"import_archive",
       {{"caseId", "c"}, {"path", 1.5}},
       "invalid args `path` for command `import_archive`: invalid type: floating point `1.5`, "
       "expected a string"},
      {"import_archive",
       {{"caseId", "c"}, {"path", json::object()}},
       "invalid args `path` for command `import_archive`: invalid type: map, expected a string"},
      {"db_query",
       {{"statement", 5}},
       "invalid args `statement` for command `db_query`: invalid type: integer `5`, expected "
       "struct Statement"},
      {"db_query",
       {{"statement", {{"params", json::array()}}}},
       "invalid args `statement` for command `db_query`: missing field `sql`"},
      {"db_transaction",
       {{"statements", {{"sql", "select 1"}, {"params", json::array()}}}},
       "invalid args `statements` for command `db_transaction`: invalid type: map, expected a "
       "sequence"},
      // A payload that is not an object holds no members.
      {"local_ai", json::array({"m", "p"}),
       "invalid args `model` for command `local_ai`: command local_ai missing required key model"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.command, c.args), c.expected) << c.args.dump();
}

TEST_F(Dispatch, ABytesPayloadIsRefusedForTheFirstArgument) {
  // A bytes payload fails at the first key each handler reads.
  EXPECT_EQ(
      error_of("local_ai", json::object(), true),
      "invalid args `model` for command `local_ai`: command local_ai expected a value for key "
      "model but the IPC call used a bytes payload");
  EXPECT_EQ(error_of("import_archive", json::object(), true),
            "invalid args `caseId` for command `import_archive`: command import_archive expected a "
            "value for key caseId but the IPC call used a bytes payload");
}

TEST_F(Dispatch, ImportArchiveTreatsANullPathAsNone) {
  // No path asks with the dialog; the test app's dialog is dismissed, which answers null.
  for (const json& args : {json{{"caseId", "c"}, {"path", nullptr}}, json{{"caseId", "c"}}}) {
    const auto answer = answer_of("import_archive", args);
    EXPECT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.body, "null");
  }
  EXPECT_TRUE(app_.events().empty());
  auto control = app_.states().try_get<ArchiveControl>();
  EXPECT_FALSE(control->import_running.load());
  EXPECT_FALSE(control->cancel_requested->load());
}

TEST_F(Dispatch, DatabaseCommandsAnswerFromTheBlockingJob) {
  // The row's keys come back in bytewise order, a, b, c, z, whatever order the select declares
  // them in.
  const auto rows = answer_of(
      "db_query",
      {{"statement",
        {{"sql", "select 2 as z, 1 as a, 2.5 as b, null as c"}, {"params", json::array()}}}});
  EXPECT_TRUE(rows.ok) << rows.error;
  EXPECT_EQ(rows.body, R"([{"a":1,"b":2.5,"c":null,"z":2}])");
  // Statements may also be written as [sql, params] pairs. The counts are 0 for the create and 2
  // for the two-row insert.
  const auto counts = answer_of(
      "db_transaction",
      {{"statements", json::array({
                          json::array({"create table t(x)", json::array()}),
                          json::array({"insert into t values (?), (?)", json::array({1, "two"})}),
                      })}});
  EXPECT_TRUE(counts.ok) << counts.error;
  EXPECT_EQ(counts.body, "[0,2]");
  // A delete sent through db_query is refused with the generic database-failed text.
  const auto refused =
      answer_of("db_query", {{"statement", json::array({"delete from t", json::array()})}});
  EXPECT_EQ(refused.error, db::kDatabaseFailedText);
}

TEST_F(Dispatch, ConcurrentQueriesAllAnswer) {
  std::vector<std::future<std::optional<CommandAnswer>>> calls;
  // Thirty-two threads call at once. Each answer must carry its own i, which shows that answers
  // never reach the wrong caller.
  for (int i = 0; i < 32; ++i) {
    calls.push_back(std::async(std::launch::async, [this, i] {
      return call_command(app_, "db_query",
                          {{"statement", json::array({"select ? as n", json::array({i})})}});
    }));
  }
  for (int i = 0; i < 32; ++i) {
    auto answer = calls[i].get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "[{\"n\":" + std::to_string(i) + "}]");
  }
}

TEST(DispatchWithoutState, StateParametersAreLookedUpBeforeArguments) {
  TestApp app;
  // With nothing managed, all three commands report the missing database, even though their
  // arguments are also missing.
  for (const char* command : {"db_query", "db_transaction", "import_archive"}) {
    const auto answer = call_command(app, command, json::object());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error, std::string("state not managed for field `database` on command `") +
                                 command +
                                 "`. You must call `.manage()` before using this command");
  }
  auto opened = db::open_database(":memory:");
  app.states().manage(std::make_shared<db::DatabaseState>(std::move(opened.value())));
  // With only the database managed, cancel_archive reports the missing control state.
  const auto cancel = call_command(app, "cancel_archive");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->error,
            "state not managed for field `control` on command `cancel_archive`. You must call "
            "`.manage()` before using this command");
  // import_archive gets past the database check and then reports the missing control state.
  const auto import = call_command(app, "import_archive", json::object());
  ASSERT_TRUE(import);
  EXPECT_EQ(import->error,
            "state not managed for field `control` on command `import_archive`. You must call "
            "`.manage()` before using this command");
}

TEST_F(Dispatch, CancelArchiveSetsTheFlagAndAnswersNullEvenWhenNoImportRuns) {
  // The extra argument is ignored. The flag is set even though no import is running.
  auto answer = call_command(app_, "cancel_archive", {{"ignored", 1}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->body, "null");
  auto control = app_.states().try_get<ArchiveControl>();
  EXPECT_TRUE(control->cancel_requested->load());
  EXPECT_FALSE(control->import_running.load());
  // It is not a toggle.
  call_command(app_, "cancel_archive");
  EXPECT_TRUE(control->cancel_requested->load());
}

TEST(Responder, AnswersExactlyOnceEvenWhenDroppedUnanswered) {
  std::vector<CommandAnswer> seen;
  {
    Responder r([&](CommandAnswer a) { seen.push_back(std::move(a)); });
    // The first respond returns true and is delivered. The second returns false and is dropped.
    EXPECT_TRUE(r.respond(CommandAnswer::success("1")));
    EXPECT_FALSE(r.respond(CommandAnswer::success("2")));
  }
  {
    // A responder destroyed without answering still delivers one answer, carrying
    // kCommandEndedWithoutAnswer, so exactly two answers arrive in all.
    Responder r([&](CommandAnswer a) { seen.push_back(std::move(a)); });
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, "1");
  EXPECT_EQ(seen[1].error, kCommandEndedWithoutAnswer);
}

}  // namespace
}  // namespace quillmarsh
