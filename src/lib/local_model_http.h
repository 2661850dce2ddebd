// The one HTTP exchange of the local model command: a POST of a JSON body to the model
// server's generate endpoint, run by libcurl's multi interface on an Asio executor. While
// it waits on the network it holds no thread: its sockets and its timer are Asio waits,
// and libcurl runs only inside their completions.
#pragma once

#include <asio/any_io_executor.hpp>
#include <cstddef>
#include <functional>
#include <string>

#include "src/lib/local_model_endpoint.h"

namespace quillmarsh {

// A reply body beyond this many bytes is refused unread: a broken or hostile local server
// could otherwise make the process hold any amount of memory.
inline constexpr std::size_t kModelReplyLimit = std::size_t{64} * 1024 * 1024;

// How far an exchange got, told apart the way the command reports it.
enum class ModelExchangeOutcome {
  kClientNotBuilt,  // the HTTP client could not be set up; nothing was sent
  kNoReply,         // no reply head arrived: refused, broken, not sent, or out of time
  kStatusFailed,    // a final status outside 200 to 299 arrived; its body was not read
  kBodyFailed,      // a good status, but the body broke off, ran out of time or was too long
  kComplete,        // a good status and the whole body
};

struct ModelExchangeResult {
  ModelExchangeOutcome outcome = ModelExchangeOutcome::kNoReply;
  long status = 0;   // the final status code, once the head has arrived
  std::string body;  // the whole body, for kComplete only
};

// Posts `body` (sent with Content-Type application/json) to
// http://127.0.0.1:{endpoint.port}/api/generate under one time limit for the whole
// exchange. No proxy is used, whatever the environment says; redirects are not followed;
// only plain HTTP is spoken. `done` runs exactly once, on `executor`, when the exchange
// has ended; if the executor is shut down first, `done` is destroyed without running.
void post_to_model_server(const asio::any_io_executor& executor, const LocalModelEndpoint& endpoint,
                          std::string body, std::function<void(ModelExchangeResult)> done);

}  // namespace quillmarsh
