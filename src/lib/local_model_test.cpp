/*
 * Runs run_local_ai against StandInModelServer, which plays scripted reply steps over loopback and
 * records its connections and raw requests. Each call waits on a promise that the Responder
 * fulfils, so an answer never given shows up as a timed-out future. The tests cover refusals that
 * open no connection, the exact request bytes, how each kind of reply maps to a fixed text, the
 * time limit over the whole exchange, the 64 MiB reply limit, ignored proxy variables and waits
 * that hold no worker. The last tests go through dispatch_command with a PointedApp.
 */
#include "src/lib/local_model.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <nlohmann/json.hpp>

#include "src/db/database.h"
#include "src/db/database_state.h"
#include "src/lib/archive_control.h"
#include "src/lib/runtime.h"
#include "src/lib/stand_in_model_server.h"
#include "src/lib/test_app.h"

namespace quillmarsh {
namespace {

using namespace std::chrono_literals;
using test::chunk;
using test::chunked_head;
using test::http_reply;
using test::kLastChunk;
using test::ReplyStep;
using test::ScriptedReply;
using test::StandInModelServer;

// What a call answered: the JSON body of a success or the error text.
std::string shown(const CommandAnswer& answer) {
  // The "ok " prefix keeps a success apart from a failure whose error text happens to match the
  // same words.
  return answer.ok ? "ok " + answer.body : answer.error;
}

std::string ok(std::string_view body) { return "ok " + std::string(body); }

// One reply step, sent at once: a status 200 carrying the given body.
ScriptedReply answering(std::string response_json_body) {
  return {{http_reply(200, response_json_body)}};
}

class LocalModel : public ::testing::Test {
 protected:
  // Blocks the test thread until the one answer comes. The 10 s default limit sits well below the
  // 30 s wait, so a missing answer is reported instead of hanging.
  CommandAnswer ask(std::uint16_t port, const std::string& model, const std::string& prompt,
                    std::chrono::milliseconds limit = 10s) {
    // Shared, so the responder's lambda keeps the promise alive for as long as the exchange holds
    // the responder.
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto future = promise->get_future();
    auto responder =
        std::make_shared<Responder>([promise](CommandAnswer a) { promise->set_value(a); });
    run_local_ai(runtime_.executor(), LocalModelEndpoint{port, limit}, model, prompt,
                 std::move(responder));
    // 30 s is above every limit these tests pass, so reaching it means the responder never ran.
    if (future.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return CommandAnswer::failure("<no answer>");
    }
    return future.get();
  }

  // Each test gets its own runtime, whose executor runs the exchanges and which ends with the
  // fixture.
  Runtime runtime_;
};

// One server serves both halves. The refused cases must leave its connection count at 0 before the
// accepted ones raise it to their number.
TEST_F(LocalModel, RefusalsOpenNoConnection) {
  StandInModelServer server({answering(R"({"response":"fine"})")});
  const std::string euro = "\xE2\x82\xAC";  // three bytes in UTF-8
  auto repeat = [](const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  struct Case {
    std::string model;
    std::string prompt;
  };
  // Edges on the refusing side: names made only of white space, ASCII or not, and any name holding
  // lowercase "cloud". Prompts one byte over the limit are refused too. 50,001 euro signs are
  // 150,003 bytes, so the limit counts bytes, not characters.
  const std::vector<Case> refused = {
      {"", "p"},
      {"   ", "p"},
      {"\t\n\r ", "p"},
      {"\xE3\x80\x80\xC2\x85\xE2\x80\xA8", "p"},  // ideographic space, NEL, line separator
      {"cloud", "p"},
      {"qwen3-coder:480b-cloud", "p"},
      {"my cloudy model", "p"},
      {"qwen2.5:7b", std::string(150'001, 'a')},
      {"qwen2.5:7b", repeat(euro, 50'001)},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(shown(ask(server.port(), c.model, c.prompt)), kLocalAiSelectionText)
        << '"' << c.model << "\" with a prompt of " << c.prompt.size() << " bytes";
  }
  EXPECT_EQ(server.connections(), 0u);

  // The same edges from inside. Padding around a name is kept, and "Cloud" passes because the
  // search is case-sensitive. A no-break space before a letter is not all white space, and exactly
  // 150,000 bytes is allowed.
  const std::vector<Case> accepted = {
      {"  qwen2.5:7b  ", "p"},
      {"Cloud-model", "p"},
      {"\xC2\xA0x", "p"},  // a no-break space before a letter
      {"qwen2.5:7b", std::string(150'000, 'a')},
      {"qwen2.5:7b", repeat(euro, 50'000)},
  };
  for (const Case& c : accepted) {
    EXPECT_EQ(shown(ask(server.port(), c.model, c.prompt)), ok(R"("fine")")) << c.model;
  }
  // ASSERT ends the test here, so requests[i] below never reads past a short list.
  ASSERT_EQ(server.connections(), accepted.size());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), accepted.size());
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    // The body starts after the blank line that ends the head. Parsing it back shows the model
    // name reached the server untrimmed.
    const auto body = nlohmann::json::parse(requests[i].substr(requests[i].find("\r\n\r\n") + 4));
    EXPECT_EQ(body["model"], accepted[i].model) << "sent exactly as received";
    EXPECT_EQ(body["prompt"], accepted[i].prompt);
  }
}

TEST_F(LocalModel, PostsOneCompactRequestWithKeysInOrder) {
  StandInModelServer server({answering(R"({"response":"x"})")});
  // Newline, tab, quote, backslash, two control bytes and multi-byte UTF-8, to check each escaping
  // rule at once.
  const std::string prompt =
      "Line one\nTab\there \"quoted\" back\\slash \x01\x1f caf\xC3\xA9 \xF0\x9F\x93\xA7";
  ASSERT_EQ(shown(ask(server.port(), " m:1b ", prompt)), ok(R"("x")"));
  const std::string body =
      R"({"format":"json","model":" m:1b ","options":{"num_ctx":32768,"temperature":0},)"
      R"("prompt":"Line one\nTab\there \"quoted\" back\\slash \u0001\u001f café 📧","stream":false})";
  // The request is compared byte for byte, so any extra header fails it. No Expect line appears
  // because the client sends an empty Expect header.
  const std::string expected = fmt::format(
      "POST /api/generate HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: */*\r\n"
      "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
      server.port(), body.size(), body);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], expected);
}

TEST_F(LocalModel, RepliesAreToldApartByTheirKind) {
  const std::string kUnavailable = kLocalAiUnavailableText;
  const std::string kCouldNot = kLocalAiCouldNotGenerateText;
  const std::string kInvalid = kLocalAiInvalidResponseText;
  const std::string kEmpty = kLocalAiEmptyResponseText;
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::string expected;
  };
  // Announces 100 body bytes, so a shorter body, or none, leaves the transfer incomplete.
  const std::string head_of_100 =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";
  // Each reply maps to one text. A 2xx with a top-level string "response" gives ok; JSON without
  // such a string gives kEmpty. An unparseable, cut or stalled body gives kInvalid, a final status
  // outside 200 to 299 kCouldNot, and no reply head kUnavailable.
  const std::vector<Case> cases = {
      {"text", answering(R"({"response":"hello","done":true})"), ok(R"("hello")")},
      {"empty text", answering(R"({"response":""})"), ok(R"("")")},
      {"escapes come back as text",
       answering(R"({"response":"caf\u00e9\n\"q\" \ud83d\udce7 \u0001"})"),
       ok("\"caf\xC3\xA9\\n\\\"q\\\" \xF0\x9F\x93\xA7 \\u0001\"")},
      {"trailing white space", answering("\r\n {\"response\":\"w\"} \t\r\n"), ok(R"("w")")},
      {"last of a repeated member", answering(R"({"response":"a","response":"b"})"), ok(R"("b")")},
      {"status 201", {{http_reply(201, R"({"response":"c"})")}}, ok(R"("c")")},
      {"status 299", {{http_reply(299, R"({"response":"c"})")}}, ok(R"("c")")},
      {"chunked over many chunks",
       {{chunked_head(200) + chunk(R"({"resp)") + chunk(R"(onse":"ch)")},
        {chunk(R"(unked"})"), 50ms},
        {std::string(kLastChunk)}},
       ok(R"("chunked")")},
      {"body until close", {{"HTTP/1.0 200 OK\r\n\r\n{\"response\":\"eof\"}"}}, ok(R"("eof")")},
      {"interim head first",
       {{"HTTP/1.1 100 Continue\r\n\r\n" + http_reply(200, R"({"response":"after"})")}},
       ok(R"("after")")},
      {"empty object", answering("{}"), kEmpty},
      {"array", answering(R"(["response","x"])"), kEmpty},
      {"string", answering(R"("response")"), kEmpty},
      {"null response", answering(R"({"response":null})"), kEmpty},
      {"number response", answering(R"({"response":5})"), kEmpty},
      {"object response", answering(R"({"response":{"text":"x"}})"), kEmpty},
      {"response only nested", answering(R"({"message":{"response":"x"}})"), kEmpty},
      {"text then null", answering(R"({"response":"a","response":null})"), kEmpty},
      {"not json", answering("Internal error"), kInvalid},
      {"empty body", answering(""), kInvalid},
      {"second value", answering(R"({"response":"a"}{"response":"b"})"), kInvalid},
      {"trailing garbage", answering(R"({"response":"a"} ok)"), kInvalid},
      {"byte-order mark", answering("\xEF\xBB\xBF{\"response\":\"a\"}"), kInvalid},
      {"invalid UTF-8", answering("{\"response\":\"\xC3\"}"), kInvalid},
      {"lone surrogate", answering(R"({"response":"\ud800"})"), kInvalid},
      {"truncated chunks", {{chunked_head(200) + chunk(R"({"response":)")}}, kInvalid},
      {"close mid-body", {{head_of_100 + R"({"response":"cut)"}}, kInvalid},
      {"stall after the head", {{head_of_100, 5s}}, kInvalid},
      {"status 404 with a good body", {{http_reply(404, R"({"response":"x"})")}}, kCouldNot},
      {"status 500", {{http_reply(500, R"({"error":"boom"})")}}, kCouldNot},
      {"status 300", {{http_reply(300, R"({"response":"x"})")}}, kCouldNot},
      {"redirect is not followed",
       {{http_reply(307, "", "Location: http://127.0.0.1:9/api/generate\r\n")}},
       kCouldNot},
      {"status 404 whose body never comes",
       {{"HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\n", 5s}},
       kCouldNot},
      {"chunked 404 whose body never comes", {{chunked_head(404), 5s}}, kCouldNot},
      {"closed before the head", {{""}}, kUnavailable},
      {"not HTTP", {{"hello there\r\n\r\n"}}, kUnavailable},
      {"stall before the head", {{"", 5s}}, kUnavailable},
      {"stall inside the head", {{"HTTP/1.1 200 OK\r\nContent-Le", 5s}}, kUnavailable},
  };
  // A fresh server per case holds each case to exactly one connection.
  for (const Case& c : cases) {
    StandInModelServer server({c.reply});
    const auto started = std::chrono::steady_clock::now();
    // The 1 s limit cuts the 5 s stalls short. The 3 s check shows a stall ends at the limit and a
    // failed status ends without waiting for its body.
    EXPECT_EQ(shown(ask(server.port(), "m", "p", 1s)), c.expected) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.name;
    EXPECT_EQ(server.connections(), 1u) << c.name;
  }
}

TEST_F(LocalModel, OneLimitCoversTheWholeExchange) {
  // A byte every 100 ms keeps any per-read limit happy; only a limit over the whole
  // exchange ends it.
  ScriptedReply trickle = {{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"}};
  // 40 steps of 100 ms span 4 s, far past the 700 ms limit, and still send only 40 of the 1000
  // announced bytes.
  for (int i = 0; i < 40; ++i) trickle.push_back({" ", 100ms});
  StandInModelServer server({trickle});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(shown(ask(server.port(), "m", "p", 700ms)), kLocalAiInvalidResponseText);
  const auto took = std::chrono::steady_clock::now() - started;
  // The 650 ms floor shows the exchange ran until its limit rather than failing early.
  EXPECT_GE(took, 650ms);
  EXPECT_LT(took, 2s);
}

TEST_F(LocalModel, BodiesOver64MiBAreRefused) {
  // A valid reply of exactly the limit, padded with white space.
  const std::string text = R"({"response":"big"})";
  // Pads to exactly kModelReplyLimit bytes. White space after the JSON value is allowed, so this
  // reply still parses.
  const std::string at_limit = text + std::string(kModelReplyLimit - text.size(), ' ');
  // One byte over: 67,108,865, the same count the unsent case announces.
  const std::string over = at_limit + " ";
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"at the limit", answering(at_limit), ok(R"("big")")},
      {"announced over the limit", answering(over), kLocalAiInvalidResponseText},
      {"announced over the limit and never sent",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n", 5s}},
       kLocalAiInvalidResponseText},
      {"chunked at the limit",
       {{chunked_head(200) + chunk(at_limit) + std::string(kLastChunk)}},
       ok(R"("big")")},
      {"chunked over the limit",
       {{chunked_head(200) + chunk(over) + std::string(kLastChunk)}},
       kLocalAiInvalidResponseText},
      {"until close over the limit",
       {{"HTTP/1.0 200 OK\r\n\r\n" + over}},
       kLocalAiInvalidResponseText},
  };
  for (const Case& c : cases) {
    StandInModelServer server({c.reply});
    // 20 s leaves room to move 64 MiB over loopback.
    EXPECT_EQ(shown(ask(server.port(), "m", "p", 20s)), c.expected) << c.name;
  }
}

TEST_F(LocalModel, NothingListeningIsUnavailableAtOnce) {
  const auto started = std::chrono::steady_clock::now();
  // A refused connection is reported at once, not after the 10 s limit.
  EXPECT_EQ(shown(ask(test::unused_loopback_port(), "m", "p")), kLocalAiUnavailableText);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(LocalModel, ProxySettingsOfTheEnvironmentAreIgnored) {
  StandInModelServer proxy({answering(R"({"response":"through the proxy"})")});
  StandInModelServer server({answering(R"({"response":"direct"})")});
  const std::string proxy_url = fmt::format("http://127.0.0.1:{}", proxy.port());
  const char* names[] = {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"};
  // setenv changes the whole process's environment; the variables are unset again right after the
  // call.
  for (const char* name : names) setenv(name, proxy_url.c_str(), 1);
  // Cleared, so a loopback exclusion in no_proxy cannot be the reason the proxy is bypassed.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  const auto answer = ask(server.port(), "m", "p");
  for (const char* name : names) unsetenv(name);
  EXPECT_EQ(shown(answer), ok(R"("direct")"));
  // No connection at the proxy shows it was not even tried.
  EXPECT_EQ(proxy.connections(), 0u);
}

TEST_F(LocalModel, WaitsOnTheNetworkWithoutHoldingAThread) {
  // More pending exchanges than the runtime has workers, and still every one of them is
  // answered, and none ever took a thread of the blocking pool.
  constexpr int kCalls = 6;
  // The true flag on the first step holds the reply back until server.release(), so every exchange
  // stays pending.
  StandInModelServer server({{{"", 0ms, true}, {http_reply(200, R"({"response":"late"})")}}});
  std::vector<std::future<CommandAnswer>> answers;
  for (int i = 0; i < kCalls; ++i) {
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    answers.push_back(promise->get_future());
    run_local_ai(
        runtime_.executor(), {server.port(), 20s}, "m", "p",
        std::make_shared<Responder>([promise](CommandAnswer a) { promise->set_value(a); }));
  }
  // All six requests arriving shows every exchange has connected and sent while none has an
  // answer.
  ASSERT_TRUE(server.wait_for_requests(kCalls, 10s));
  // The workers are free: a task posted now runs at once.
  std::promise<void> ran;
  // The posted task running promptly shows no worker is parked inside an exchange.
  runtime_.spawn([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(2s), std::future_status::ready);
  // A count of 0 shows no exchange waited on a thread of the blocking pool.
  EXPECT_EQ(runtime_.blocking().thread_count(), 0u);
  for (auto& answer : answers) EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
  server.release();
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(shown(answer.get()), ok(R"("late")"));
  }
}

TEST(LocalModelShutdown, ARuntimeEndingMidExchangeDropsTheExchangeAndAnswers) {
  StandInModelServer server({{{"", 0ms, true}}});
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  auto future = promise->get_future();
  {
    // The runtime is destroyed at the end of this block while the server still holds its reply.
    Runtime runtime;
    run_local_ai(
        runtime.executor(), {server.port(), 20s}, "m", "p",
        std::make_shared<Responder>([promise](CommandAnswer a) { promise->set_value(a); }));
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
  }
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  // No model answer comes, yet the responder still answers once, with kCommandEndedWithoutAnswer.
  EXPECT_EQ(shown(future.get()), kCommandEndedWithoutAnswer);
}

// An application whose model command talks to a stand-in.
class PointedApp : public TestApp {
 public:
  // An in-memory database lets db_query calls run in the same app as the model command.
  explicit PointedApp(LocalModelEndpoint endpoint) : endpoint_(endpoint) {
    auto opened = db::open_database(":memory:");
    EXPECT_TRUE(opened.ok());
    states().manage(std::make_shared<db::DatabaseState>(std::move(opened.value())));
    states().manage(std::make_shared<ArchiveControl>());
  }
  // Overriding this points the local_ai command at the test's port and limit.
  LocalModelEndpoint local_model_endpoint() const override { return endpoint_; }

 private:
  LocalModelEndpoint endpoint_;
};

// Starts a call through the dispatcher without waiting for its answer.
std::future<CommandAnswer> start_command(AppHandle& app, std::string name, nlohmann::json args) {
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  auto future = promise->get_future();
  CommandCall call{
      std::move(name), std::move(args), false,
      std::make_shared<Responder>([promise](CommandAnswer a) { promise->set_value(a); })};
  EXPECT_TRUE(dispatch_command(app, std::move(call)));
  // The answer arrives later through this future, not from dispatch_command.
  return future;
}

TEST(LocalModelCommand, TheApplicationAsksOllamasPortOnLoopbackWithinFiveMinutes) {
  TestApp app;
  // The application keeps the LocalModelEndpoint defaults: port 11434 and 300 s.
  EXPECT_EQ(app.local_model_endpoint().port, 11434);
  EXPECT_EQ(app.local_model_endpoint().time_limit, 300s);
}

TEST(LocalModelCommand, DatabaseQueriesAreAnsweredWhileAGenerationIsPending) {
  StandInModelServer server({{{"", 0ms, true}, {http_reply(200, R"({"response":"briefing"})")}}});
  PointedApp app({server.port(), 20s});
  auto generation = start_command(app, "local_ai", {{"model", "qwen2.5:7b"}, {"prompt", "Brief"}});
  ASSERT_TRUE(server.wait_for_requests(1, 10s));

  // The statement is a pair of SQL text and its parameters, here none.
  const nlohmann::json query = {
      {"statement", nlohmann::json::array({"select 7 as n", nlohmann::json::array()})}};
  for (int i = 0; i < 3; ++i) {
    auto rows = start_command(app, "db_query", query);
    ASSERT_EQ(rows.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(shown(rows.get()), ok(R"([{"n":7}])"));
  }
  // Three queries finished while the generation was still held, so the pending exchange did not
  // block the dispatcher.
  EXPECT_EQ(generation.wait_for(0s), std::future_status::timeout);

  server.release();
  ASSERT_EQ(generation.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(shown(generation.get()), ok(R"("briefing")"));
}

TEST(LocalModelCommand, RefusedCallsThroughTheDispatcherSendNothing) {
  StandInModelServer server({answering(R"({"response":"x"})")});
  PointedApp app({server.port(), 5s});
  auto refused = start_command(app, "local_ai", {{"model", "gpt-oss:120b-cloud"}, {"prompt", "p"}});
  ASSERT_EQ(refused.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(shown(refused.get()), kLocalAiSelectionText);
  auto mistyped = start_command(app, "local_ai", {{"model", 5}, {"prompt", "p"}});
  ASSERT_EQ(mistyped.wait_for(5s), std::future_status::ready);
  // A non-string model fails argument reading before the command runs. The invalid_type_text
  // wording is wrapped with the argument and command names.
  EXPECT_EQ(shown(mistyped.get()),
            "invalid args `model` for command `local_ai`: invalid type: integer `5`, expected a "
            "string");
  // Neither the refused name nor the mistyped argument reached the server.
  EXPECT_EQ(server.connections(), 0u);
}

}  // namespace
}  // namespace quillmarsh
