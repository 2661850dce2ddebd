// What the import keeps of one PST e-mail message: the fields read from its properties, its
// recipient and attachment records, and the identity derived from them (the canonical JSON
// text of everything stored, whose SHA-256 is the import hash that makes a second import of
// the same archive store nothing new).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pst/messaging/open_store.h"

namespace quillmarsh::archive {

// String8 as ISO 8859-1, Unicode as UTF-16 (an unpaired surrogate becomes U+FFFD); any other
// type, and no value, give none.
std::optional<std::string> property_text(const pst::PropertyValue* value);

struct PstRecipientRecord {
  std::string type;     // "TO", "CC" or "BCC"
  std::string address;  // lower-cased
  std::optional<std::string> display_name;
};

struct PstAttachmentRecord {
  std::string filename;
  std::optional<std::int32_t> size;
};

struct PstMessageRecord {
  std::string sender_address;  // as read, not lower-cased
  std::optional<std::string> sender_name;
  std::optional<std::string> subject;
  std::optional<std::string> body_text;
  std::optional<std::string> body_html;
  std::optional<std::string> sent_at;  // the stored timestamp form
  std::optional<std::string> message_id;
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
  std::vector<PstRecipientRecord> recipients;
  std::vector<PstAttachmentRecord> attachments;
};

// Reads the record from the message's properties and tables, or gives the failure text of a
// recipient or attachment table that cannot be read.
std::variant<PstMessageRecord, std::string> read_pst_message_record(const pst::PstMessage& message);

// A subject whose first character is U+0001 loses it and the character after it.
std::string strip_subject_prefix(std::string subject);

// The non-empty words of `utf8` between runs of Unicode White_Space characters.
std::vector<std::string> split_at_white_space(std::string_view utf8);

// The identity: a compact JSON array of the eleven stored values in their fixed order.
std::string identity_json(const PstMessageRecord& record);

// "pst-v1:" and the lower-case hexadecimal SHA-256 of the identity.
std::string import_hash(std::string_view identity);

// The e-mail row id: the hexadecimal SHA-256 of "{caseId}:{import hash}".
std::string email_row_id(std::string_view case_id, std::string_view import_hash);

// The lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace quillmarsh::archive
