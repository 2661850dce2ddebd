// What the database benchmarks share: the one thread they fill, the web UI's list query over
// it, and how many e-mails to use (QUILLMARSH_BENCH_EMAILS, default 100000).
#pragma once

#include <cstdlib>

namespace quillmarsh::bench {

inline constexpr const char* kEstateId = "3f1c2a9e-5b7d-4c1e-9a2f-6d8e0b4c7a15";
inline constexpr const char* kListEmails =
    "SELECT id, subject, sender_email AS senderEmail, sent_at AS sentAt FROM emails "
    "WHERE estate_id = ? ORDER BY sent_at DESC, id";

inline int email_count() {
  if (const char* text = std::getenv("QUILLMARSH_BENCH_EMAILS")) {
    int n = std::atoi(text);
    if (n > 0) return n;
  }
  return 100000;
}

}  // namespace quillmarsh::bench
