// When the page's web process ends (a crash, the out-of-memory killer), the shell loads the
// page again so that the user can go on. A page that ends again each time it loads would
// reload forever; ReloadLimit allows a few reloads within a short time and then no more, so
// that such a window stays as it is.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace quillmarsh::shell {

class ReloadLimit {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kDefaultTries = 3;
  static constexpr std::chrono::seconds kDefaultSpan{30};

  explicit ReloadLimit(std::size_t tries = kDefaultTries, Clock::duration span = kDefaultSpan)
      : tries_(tries), span_(span) {}

  // Whether the page may load again after ending at `now`: not when it has already been
  // loaded again `tries` times within the last `span`. A reload it allows counts.
  bool allow(Clock::time_point now);

 private:
  std::size_t tries_;
  Clock::duration span_;
  std::deque<Clock::time_point> recent_;  // the reloads within the last span
};

}  // namespace quillmarsh::shell
