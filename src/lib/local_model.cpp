#include "src/lib/local_model.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

#include "src/lib/dispatch.h"
#include "src/lib/json_text.h"

namespace quillmarsh {
namespace {

// Whether nothing but Unicode white space (the White_Space property) is in `text`.
bool only_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  for (std::int64_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

// Reads the reply through the library's event interface, keeping only the text of the
// top-level member "response": a reply of nested arrays or many small values would
// otherwise grow to many times its size as a document in memory. Nesting is counted, not
// recursed into, so depth costs nothing either. A repeated member counts as its last
// occurrence.
class ResponseReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Whether the last "response" member held a text, and that text.
  bool has_response = false;
  std::string response;

  bool null() override { return member_value(); }
  bool boolean(bool) override { return member_value(); }
  bool number_integer(number_integer_t) override { return member_value(); }
  bool number_unsigned(number_unsigned_t) override { return member_value(); }
  bool number_float(number_float_t, const string_t&) override { return member_value(); }
  bool binary(binary_t&) override { return member_value(); }
  bool string(string_t& value) override {
    const bool is_response = in_member() && awaiting_response_;
    member_value();
    if (is_response) {
      has_response = true;
      response = std::move(value);
    }
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) top_is_object_ = true;
    member_value();
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (in_member()) awaiting_response_ = name == "response";
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    member_value();
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool in_member() const { return top_is_object_ && depth_ == 1; }
  // Every value directly inside the top object ends the member its key began; one that is
  // not a text leaves no response.
  bool member_value() {
    if (in_member()) {
      if (awaiting_response_) has_response = false;
      awaiting_response_ = false;
    }
    return true;
  }

  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  bool awaiting_response_ = false;
};

CommandAnswer answer_from_body(const std::string& body) {
  // The library skips a leading byte-order mark; a reply must be JSON and nothing else.
  if (body.starts_with("\xEF\xBB\xBF")) return CommandAnswer::failure(kLocalAiInvalidResponseText);
  ResponseReader reader;
  // Strict: after the one value only spaces, tabs, carriage returns and line feeds.
  if (!nlohmann::json::sax_parse(body, &reader, nlohmann::json::input_format_t::json, true)) {
    return CommandAnswer::failure(kLocalAiInvalidResponseText);
  }
  if (!reader.has_response) return CommandAnswer::failure(kLocalAiEmptyResponseText);
  std::string error;
  auto text = to_json_text(nlohmann::json(std::move(reader.response)), &error);
  if (!text) return CommandAnswer::failure(error);
  return CommandAnswer::success(std::move(*text));
}

}  // namespace

bool local_ai_refuses(std::string_view model, std::string_view prompt) {
  // Names of models that run elsewhere hold "cloud"; requests stay on this machine.
  return only_white_space(model) || model.find("cloud") != std::string_view::npos ||
         prompt.size() > kLocalAiPromptLimit;
}

std::optional<std::string> generate_request_body(const std::string& model,
                                                 const std::string& prompt) {
  // A plain object keeps its keys in bytewise order: format, model, options, prompt, stream.
  const nlohmann::json request = {
      {"format", "json"}, {"model", model},  {"options", {{"num_ctx", 32768}, {"temperature", 0}}},
      {"prompt", prompt}, {"stream", false},
  };
  return to_json_text(request, nullptr);
}

CommandAnswer local_ai_answer(const ModelExchangeResult& result) {
  switch (result.outcome) {
    case ModelExchangeOutcome::kClientNotBuilt:
      return CommandAnswer::failure(kLocalAiNotInitializedText);
    case ModelExchangeOutcome::kNoReply:
      return CommandAnswer::failure(kLocalAiUnavailableText);
    case ModelExchangeOutcome::kStatusFailed:
      return CommandAnswer::failure(kLocalAiCouldNotGenerateText);
    case ModelExchangeOutcome::kBodyFailed:
      return CommandAnswer::failure(kLocalAiInvalidResponseText);
    case ModelExchangeOutcome::kComplete:
      return answer_from_body(result.body);
  }
  return CommandAnswer::failure(kLocalAiInvalidResponseText);
}

void run_local_ai(const asio::any_io_executor& executor, const LocalModelEndpoint& endpoint,
                  std::string model, std::string prompt, std::shared_ptr<Responder> responder) {
  if (local_ai_refuses(model, prompt)) {
    responder->respond(CommandAnswer::failure(kLocalAiSelectionText));
    return;
  }
  auto body = generate_request_body(model, prompt);
  // Texts that arrived as JSON are UTF-8, so this only guards a request that cannot be
  // written, which is one that cannot be sent.
  if (!body) {
    responder->respond(CommandAnswer::failure(kLocalAiUnavailableText));
    return;
  }
  post_to_model_server(executor, endpoint, std::move(*body),
                       [responder](ModelExchangeResult result) {
                         // A throw here would end a runtime thread, and the process with it.
                         try {
                           responder->respond(local_ai_answer(result));
                         } catch (...) {
                           responder->respond(CommandAnswer::failure(kCommandFailedText));
                         }
                       });
}

}  // namespace quillmarsh
