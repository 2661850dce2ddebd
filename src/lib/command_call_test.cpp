#include "src/lib/command_call.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace quillmarsh {
namespace {

// A sink that, like the shell's, copies a success body into a reply and runs out of memory
// doing it; failures pass.
struct StarvedSink {
  std::vector<std::string>* received;
  void operator()(CommandAnswer answer) const {
    if (answer.ok) throw std::bad_alloc();
    received->push_back(answer.error);
  }
};

TEST(Responder, AnswerThatCannotBeHandedOnBecomesTheCommandsFailureText) {
  struct Case {
    const char* why;
    const char* failure_text;  // nullptr: the command names none
    std::string expected;
  };
  const Case cases[] = {
      {"command's own text", "Local database operation failed.",
       "Local database operation failed."},
      {"default text", nullptr, kCommandFailedText},
  };
  for (const Case& c : cases) {
    std::vector<std::string> received;
    {
      Responder responder(StarvedSink{&received});
      if (c.failure_text) responder.set_failure_text(c.failure_text);
      EXPECT_TRUE(responder.respond(CommandAnswer::success(std::string(1000, '1'))));
      EXPECT_FALSE(responder.respond(CommandAnswer::failure("second")));
    }
    EXPECT_EQ(received, std::vector<std::string>{c.expected}) << c.why;
  }
}

TEST(Responder, DroppedUnansweredItAnswersOnceEvenWhenItsSinkThrows) {
  int calls = 0;
  {
    Responder responder([&calls](CommandAnswer) {
      ++calls;
      throw std::bad_alloc();
    });
  }
  // The answer and its fallback were both tried; nothing escaped the destructor.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace quillmarsh
