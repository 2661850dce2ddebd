// The local model command: checks a model name and a prompt, posts one generate request to
// the model server on this machine and answers the text the model produced, or one of the
// command's fixed texts. It keeps nothing between calls and never touches the database.
#pragma once

#include <asio/any_io_executor.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/lib/command_answer.h"
#include "src/lib/command_call.h"
#include "src/lib/local_model_endpoint.h"
#include "src/lib/local_model_http.h"

namespace quillmarsh {

inline constexpr const char* kLocalAiSelectionText =
    "Choose a local model and reduce the selection if it is too large.";
inline constexpr const char* kLocalAiNotInitializedText = "Cannot initialize local AI";
inline constexpr const char* kLocalAiUnavailableText =
    "Local AI unavailable. Start Ollama with the selected model, then retry. Source search and "
    "excerpts work without AI.";
inline constexpr const char* kLocalAiCouldNotGenerateText =
    "Local model could not generate a response. Check that the model is installed in Ollama.";
inline constexpr const char* kLocalAiInvalidResponseText = "Invalid local AI response";
inline constexpr const char* kLocalAiEmptyResponseText = "Empty local AI response";

// Bounds the request body; the research service keeps its batches far below it.
inline constexpr std::size_t kLocalAiPromptLimit = 150'000;

// Whether the call is refused before any connection: an empty model name (after trimming
// Unicode white space), a name holding "cloud", or a prompt over the limit in UTF-8 bytes.
bool local_ai_refuses(std::string_view model, std::string_view prompt);

// The generate request: compact, keys in bytewise order, texts exactly as received.
// nullopt when a text cannot be written as JSON (not UTF-8).
std::optional<std::string> generate_request_body(const std::string& model,
                                                 const std::string& prompt);

// The command's answer to what the exchange brought back.
CommandAnswer local_ai_answer(const ModelExchangeResult& result);

// Runs the whole command for checked-type arguments and answers through `responder`
// exactly once. The exchange runs on `executor` and holds no thread while it waits.
void run_local_ai(const asio::any_io_executor& executor, const LocalModelEndpoint& endpoint,
                  std::string model, std::string prompt, std::shared_ptr<Responder> responder);

}  // namespace quillmarsh
