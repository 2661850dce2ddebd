/*
 * Turns a PST message into a PstMessageRecord and derives the hashes that identify it.
 * read_pst_message_record reads scalar properties, taking the first present one of several
 * alternatives. It then walks the recipient and attachment tables through for_each_cell, where one
 * unreadable row or cell turns the whole message into a failure text. identity_json serialises the
 * record into a fixed-order array, import_hash hashes that array with a version prefix, and
 * email_row_id hashes the case id together with that hash.
 */
#include "src/archive/pst_message_record.h"

#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "src/archive/import_texts.h"
#include "src/archive/timestamp.h"
#include "src/db/utf8.h"
#include "src/lib/text.h"

namespace quillmarsh::archive {
namespace {

using pst::PropertyType;
using pst::PropertyValue;

// Message properties, in the order of preference where there are several.
constexpr pst::PropertyId kSenderSmtpAddress = 0x5D01;
constexpr pst::PropertyId kSenderEmailAddress = 0x0C1F;
constexpr pst::PropertyId kSentRepresentingEmail = 0x0065;
constexpr pst::PropertyId kSenderName = 0x0C1A;
constexpr pst::PropertyId kSubject = 0x0037;
constexpr pst::PropertyId kBody = 0x1000;
constexpr pst::PropertyId kBodyHtml = 0x1013;
constexpr pst::PropertyId kClientSubmitTime = 0x0039;
constexpr pst::PropertyId kMessageDeliveryTime = 0x0E06;
constexpr pst::PropertyId kInternetMessageId = 0x1035;
constexpr pst::PropertyId kInReplyTo = 0x1042;
constexpr pst::PropertyId kReferences = 0x1039;
// Recipient table cells.
constexpr pst::PropertyId kRecipientType = 0x0C15;
constexpr pst::PropertyId kDisplayName = 0x3001;
constexpr pst::PropertyId kSmtpAddress = 0x39FE;
constexpr pst::PropertyId kEmailAddress = 0x3003;
// Attachment table cells.
constexpr pst::PropertyId kAttachLongFilename = 0x3707;
constexpr pst::PropertyId kAttachFilename = 0x3704;
constexpr pst::PropertyId kAttachSize = 0x0E20;

constexpr std::int32_t kRecipientCc = 2;
constexpr std::int32_t kRecipientBcc = 3;

std::optional<std::string> text_of(const pst::PropertyMap& properties, pst::PropertyId id) {
  return property_text(pst::find_property(properties, id));
}

// Only a Time value is converted. Any other type, or a filetime that filetime_timestamp rejects,
// gives none, so the caller can fall back to another property.
std::optional<std::string> time_of(const pst::PropertyMap& properties, pst::PropertyId id) {
  const PropertyValue* value = pst::find_property(properties, id);
  if (value == nullptr) return std::nullopt;
  const std::int64_t* filetime = value->get<PropertyType::Time>();
  return filetime ? filetime_timestamp(*filetime) : std::nullopt;
}

std::optional<std::int32_t> integer32_of(const PropertyValue& value) {
  const std::int32_t* number = value.get<PropertyType::Integer32>();
  return number ? std::optional<std::int32_t>(*number) : std::nullopt;
}

// Calls `apply(property id, value)` for each present cell of each row, in column order, and
// `end_row()` after each row; the first unreadable row or cell gives its text.
template <typename ApplyCell, typename EndRow>
std::optional<std::string> for_each_cell(const pst::TableContext& table, const char* unreadable_row,
                                         const char* unreadable_cell, ApplyCell apply,
                                         EndRow end_row) {
  const pst::TableContextInfo& info = table.info();
  for (const pst::TableRow& row : table.rows()) {
    auto cells = pst::row_columns(row, info);
    if (!cells) return unreadable_row;
    // The loop stops at the shorter of the row's cells and the declared columns, so it never
    // indexes past either of them.
    for (std::size_t i = 0; i < cells->size() && i < info.columns.size(); ++i) {
      // An absent cell is skipped and its field keeps its default.
      if (!(*cells)[i]) continue;
      auto value = table.read_column(*(*cells)[i], info.columns[i].prop_type);
      // One unreadable cell ends the whole table, not just its row.
      if (!value) return unreadable_cell;
      apply(info.columns[i].prop_id, *value);
    }
    end_row();
  }
  return std::nullopt;
}

std::optional<std::string> read_recipients(const pst::TableContext& table,
                                           std::vector<PstRecipientRecord>& out) {
  // Defaults for each row are type TO and an empty address. smtp and email are kept apart from the
  // row so that end_row can prefer the SMTP address whichever column comes first.
  PstRecipientRecord current{"TO", "", std::nullopt};
  std::optional<std::string> smtp, email;
  return for_each_cell(
      table, kUnreadableRecipientsText, kUnreadableRecipientText,
      [&](pst::PropertyId id, const PropertyValue& value) {
        switch (id) {
          case kRecipientType: {
            const auto type = integer32_of(value);
            // Type kRecipientCc gives CC and kRecipientBcc gives BCC; any other number, or a value
            // that is not Integer32, gives TO.
            current.type = type == kRecipientCc ? "CC" : type == kRecipientBcc ? "BCC" : "TO";
            break;
          }
          case kDisplayName:
            current.display_name = property_text(&value);
            break;
          case kSmtpAddress:
            smtp = property_text(&value);
            break;
          case kEmailAddress:
            email = property_text(&value);
            break;
          default:
            break;
        }
      },
      [&] {
        // The SMTP address wins over the other address, and either one goes through
        // lowercase_full; if neither is present, the address is an empty string.
        current.address = lowercase_full(smtp ? *smtp : email ? *email : std::string());
        out.push_back(std::move(current));
        // Resets everything so that the next row does not inherit this row's fields.
        current = PstRecipientRecord{"TO", "", std::nullopt};
        smtp.reset();
        email.reset();
      });
}

std::optional<std::string> read_attachments(const pst::TableContext& table,
                                            std::vector<PstAttachmentRecord>& out) {
  std::optional<std::string> name;
  std::optional<std::int32_t> size;
  return for_each_cell(
      table, kUnreadableAttachmentsText, kUnreadableAttachmentsText,
      [&](pst::PropertyId id, const PropertyValue& value) {
        switch (id) {
          case kAttachLongFilename:
            name = property_text(&value);
            break;
          case kAttachFilename:
            // The short filename is used only while no long name has been read; since cells arrive
            // in column order, a long name read later still replaces it.
            if (!name) name = property_text(&value);
            break;
          case kAttachSize:
            size = integer32_of(value);
            break;
          default:
            break;
        }
      },
      [&] {
        // A row with neither name gets the fixed placeholder name, and the size stays none when it
        // is absent or not Integer32.
        out.push_back({name ? std::move(*name) : std::string(kUnnamedAttachmentText), size});
        name.reset();
        size.reset();
      });
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    // The high nibble is written first, two lower-case digits per byte, so byte 0xAB becomes "ab".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace

// A null pointer or any type other than String8 or Unicode gives none; an empty string still
// counts as present text.
std::optional<std::string> property_text(const PropertyValue* value) {
  if (value == nullptr) return std::nullopt;
  std::string out;
  if (const auto* bytes = value->get<PropertyType::String8>()) {
    pst::format_string8_value(*bytes, out);
    return out;
  }
  if (const auto* units = value->get<PropertyType::Unicode>()) {
    pst::format_unicode_value(*units, out);
    return out;
  }
  return std::nullopt;
}

// Only a leading U+0001 marks a prefix, and the marker is removed together with the one character
// after it. So "\x01Xhello" becomes "hello", and a lone "\x01" becomes "".
std::string strip_subject_prefix(std::string subject) {
  if (subject.empty() || subject[0] != '\x01') return subject;
  // U+0001 is one byte; the character after it may take up to four.
  std::int32_t end = 1;
  const auto length = static_cast<std::int32_t>(subject.size());
  if (end < length) {
    UChar32 ignored;
    // U8_NEXT moves end over one whole UTF-8 character, or over one malformed sequence, so a
    // multi-byte character is never split.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(subject.data()), end, length, ignored);
    (void)ignored;
  }
  return subject.substr(static_cast<std::size_t>(end));
}

std::vector<std::string> split_at_white_space(std::string_view utf8) {
  std::vector<std::string> words;
  const auto* data = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  std::int32_t i = 0;
  std::int32_t word_start = -1;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(data, i, length, c);
    // Malformed bytes give a negative c and count as part of a word; any Unicode White_Space
    // character separates words.
    const bool space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    if (space) {
      // A run of white space closes at most one word, so "<a>  <b>\n" gives exactly "<a>" and
      // "<b>", with no empty entries.
      if (word_start >= 0) words.emplace_back(utf8.substr(word_start, start - word_start));
      word_start = -1;
    } else if (word_start < 0) {
      word_start = start;
    }
  }
  // Keeps a final word that has no white space after it.
  if (word_start >= 0) words.emplace_back(utf8.substr(word_start));
  return words;
}

std::variant<PstMessageRecord, std::string> read_pst_message_record(
    const pst::PstMessage& message) {
  const pst::PropertyMap& properties = message.properties();
  PstMessageRecord record;
  // The first present text wins, in the array's order; if none is present, sender_address keeps
  // its default.
  for (pst::PropertyId id : {kSenderSmtpAddress, kSenderEmailAddress, kSentRepresentingEmail}) {
    if (auto text = text_of(properties, id)) {
      record.sender_address = std::move(*text);
      break;
    }
  }
  record.sender_name = text_of(properties, kSenderName);
  if (auto subject = text_of(properties, kSubject)) {
    record.subject = strip_subject_prefix(std::move(*subject));
  }
  record.body_text = text_of(properties, kBody);
  // An HTML body stored as Binary is decoded with lossy_utf8, while a text-typed one goes through
  // property_text.
  if (const PropertyValue* html = pst::find_property(properties, kBodyHtml)) {
    if (const auto* bytes = html->get<PropertyType::Binary>()) {
      record.body_html = db::lossy_utf8(
          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    } else {
      record.body_html = property_text(html);
    }
  }
  record.sent_at = time_of(properties, kClientSubmitTime);
  // The delivery time is used only when the submit time is missing or cannot be converted.
  if (!record.sent_at) record.sent_at = time_of(properties, kMessageDeliveryTime);
  record.message_id = text_of(properties, kInternetMessageId);
  record.in_reply_to = text_of(properties, kInReplyTo);
  if (auto references = text_of(properties, kReferences)) {
    record.references = split_at_white_space(*references);
  }

  // A missing table just means no recipients or attachments, but a table that fails partway makes
  // the whole message fail with that table's text.
  if (auto table = message.recipient_table()) {
    if (auto failure = read_recipients(*table, record.recipients)) return std::move(*failure);
  }
  if (auto table = message.attachment_table()) {
    if (auto failure = read_attachments(*table, record.attachments)) return std::move(*failure);
  }
  return record;
}

std::string identity_json(const PstMessageRecord& record) {
  nlohmann::json recipients = nlohmann::json::array();
  for (const PstRecipientRecord& r : record.recipients) {
    recipients.push_back(nlohmann::json::array({r.type, r.address, optional_text(r.display_name)}));
  }
  nlohmann::json attachments = nlohmann::json::array();
  for (const PstAttachmentRecord& a : record.attachments) {
    attachments.push_back(nlohmann::json::array(
        {a.filename, a.size ? nlohmann::json(*a.size) : nlohmann::json(nullptr)}));
  }
  // The order and form of this array define the identity, so reordering it, adding a field, or
  // changing how any field serialises changes every import_hash. Absent fields become null rather
  // than being left out, so a missing subject and an empty one differ.
  nlohmann::json identity = nlohmann::json::array({
      record.sender_address,
      optional_text(record.sender_name),
      optional_text(record.subject),
      optional_text(record.body_text),
      optional_text(record.body_html),
      optional_text(record.sent_at),
      optional_text(record.message_id),
      optional_text(record.in_reply_to),
      record.references,
      std::move(recipients),
      std::move(attachments),
  });
  // Every text of a record is valid UTF-8, so nothing is ever replaced here.
  return identity.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Throws only when the digest call fails; the size the digest call reports sets the hex length,
  // 64 characters for SHA-256.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is unavailable");
  }
  return hex(digest, size);
}

// The seven-character prefix goes in front of the 64 hex digits, giving a 71-character value.
std::string import_hash(std::string_view identity) { return "pst-v1:" + sha256_hex(identity); }

std::string email_row_id(std::string_view case_id, std::string_view import_hash) {
  std::string text;
  text.reserve(case_id.size() + 1 + import_hash.size());
  // The colon separates the two parts, and because the case id is hashed too, the same import hash
  // gives a different row id in each case; for example, case "a" with hash "h" hashes "a:h".
  text.append(case_id).append(":").append(import_hash);
  return sha256_hex(text);
}

}  // namespace quillmarsh::archive
