// One command call as the shell hands it to the dispatcher: the name, the payload and a
// one-shot responder. The responder takes exactly one answer; whatever happens to the
// call, it is answered once (a responder dropped unanswered answers on its own).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "src/lib/command_answer.h"

namespace quillmarsh {

// What a dropped, unanswered responder answers: a fault of the native side, not of the
// call. The shell's own text.
inline constexpr const char* kCommandEndedWithoutAnswer = "The command ended without an answer.";
// What a command answers when it ends by throwing, and, unless the command names its own
// failure text, when memory does not suffice to hand on its answer: an internal fault, not
// a fault of the call.
inline constexpr const char* kCommandFailedText = "The command failed unexpectedly.";

class Responder {
 public:
  // `sink` receives the one answer, on whichever thread answers; the shell's sink hands it
  // to the main loop.
  explicit Responder(std::function<void(CommandAnswer)> sink) : sink_(std::move(sink)) {}
  ~Responder() {
    try {
      respond(CommandAnswer::failure(kCommandEndedWithoutAnswer));
    } catch (...) {
      // Nothing can be answered any more; a destructor must not throw.
    }
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Hands over the answer; false (and the answer is dropped) when one was already given.
  // When memory runs out while the sink takes the answer (a large body is copied into the
  // reply), the call is answered with the failure text instead, so it still ends once.
  bool respond(CommandAnswer answer) {
    if (answered_.exchange(true)) return false;
    try {
      sink_(std::move(answer));
    } catch (const std::bad_alloc&) {
      // The large answer is gone with the sink's argument; the short one needs little.
      sink_(CommandAnswer::failure(failure_text_));
    }
    return true;
  }
  // The command's own failure text, answered in place of an answer that could not be handed
  // on. Set before the call's work starts.
  void set_failure_text(std::string text) { failure_text_ = std::move(text); }
  // Answers the failure text.
  bool respond_failure() { return respond(CommandAnswer::failure(failure_text_)); }
  bool answered() const { return answered_.load(); }

 private:
  std::atomic<bool> answered_{false};
  std::function<void(CommandAnswer)> sink_;
  std::string failure_text_ = kCommandFailedText;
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
