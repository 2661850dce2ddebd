// Where the local model server listens and how long one exchange with it may take. The
// application always uses the defaults: Ollama's port on the IPv4 loopback address and one
// limit of 300 seconds. Tests hand in their own stand-in's port and a shorter limit.
#pragma once

#include <chrono>
#include <cstdint>

namespace quillmarsh {

struct LocalModelEndpoint {
  // The host is not a field: requests only ever go to 127.0.0.1.
  std::uint16_t port = 11434;
  // Counted from the start of the request; covers connecting, sending and the whole reply.
  std::chrono::milliseconds time_limit = std::chrono::seconds(300);
};

}  // namespace quillmarsh
