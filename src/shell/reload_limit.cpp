/*
 * Counts reloads in a sliding window, dropping times at least one span old before each check.
 */
#include "src/shell/reload_limit.h"

namespace quillmarsh::shell {

bool ReloadLimit::allow(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= span_) recent_.pop_front();
  // A refusal is not recorded, and with tries zero every reload is refused.
  if (recent_.size() >= tries_) return false;
  recent_.push_back(now);
  return true;
}

}  // namespace quillmarsh::shell
