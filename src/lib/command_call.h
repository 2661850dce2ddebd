// One command call as the shell hands it to the dispatcher: the name, the payload and a
// one-shot responder. The responder takes exactly one answer; whatever happens to the
// call, it is answered once (a responder dropped unanswered answers on its own).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "src/lib/command_answer.h"

namespace quillmarsh {

// What a dropped, unanswered responder answers: a fault of the native side, not of the
// call. The shell's own text.
inline constexpr const char* kCommandEndedWithoutAnswer = "The command ended without an answer.";

class Responder {
 public:
  // `sink` receives the one answer, on whichever thread answers; the shell's sink hands it
  // to the main loop.
  explicit Responder(std::function<void(CommandAnswer)> sink) : sink_(std::move(sink)) {}
  ~Responder() { respond(CommandAnswer::failure(kCommandEndedWithoutAnswer)); }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Hands over the answer; false (and the answer is dropped) when one was already given.
  bool respond(CommandAnswer answer) {
    if (answered_.exchange(true)) return false;
    sink_(std::move(answer));
    return true;
  }
  bool answered() const { return answered_.load(); }

 private:
  std::atomic<bool> answered_{false};
  std::function<void(CommandAnswer)> sink_;
};

struct CommandCall {
  std::string name;
  // The named arguments; a JSON object from the bridge (anything else holds no member).
  nlohmann::json args = nlohmann::json::object();
  // The call carried raw bytes instead of named arguments.
  bool bytes_payload = false;
  std::shared_ptr<Responder> responder;
};

}  // namespace quillmarsh
