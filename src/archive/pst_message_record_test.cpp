/*
 * Checks how one PST message becomes a record, an identity JSON text, an import hash and stored
 * rows. The fixture builds an in-memory store that holds a single message described by a
 * MessageSpec, then opens that message. One test compares a message full of edge cases against
 * golden identity and hash strings, and another saves it through save_pst_message and queries the
 * rows it wrote. The remaining tests check subject prefix stripping, White_Space splitting and
 * property_text on their own.
 */
#include "src/archive/pst_message_record.h"

#include <gtest/gtest.h>

#include "src/archive/archive_test_support.h"
#include "src/archive/save_pst_message.h"

namespace quillmarsh::archive {
namespace {

using pst_test::Bytes;
using pst_test::RawProperty;

// Type codes for the extra raw properties below; the Unicode values are produced with
// pst_test::utf16le.
constexpr std::uint16_t kUnicodeType = 0x001F;
constexpr std::uint16_t kBinaryType = 0x0102;

// Copies the bytes unchanged, so a byte such as 0xE9 stays one byte instead of being re-encoded as
// UTF-8.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// One message with every tricky case of the mapping: a String8 message (texts with the byte
// 0xE9), a U+0001 subject prefix, a sender address with a capital sigma at the end of a word,
// escapes in the body, an HTML body with invalid UTF-8, References split at TAB, NEL and
// U+3000, an unnamed attachment whose size is -1.
pst_test::MessageSpec tricky_message() {
  pst_test::MessageSpec m;
  // With String8, property_text reads the message's own texts as ISO 8859-1, which is how the
  // Latin bytes reach the identity as UTF-8.
  m.text_type = pst_test::TextType::String8;
  // U+0001 and the character after it are both dropped by strip_subject_prefix, so the identity's
  // subject is "Budget".
  m.subject =
      "\x01\x05"
      "Budget";
  m.body = "Hello\t\"world\"/\\\x02\n";
  m.sender_name = "Zo\xC3\xAB";               // Zoë
  m.sender_email = "ignored@example.com";     // 0x5D01 comes first
  m.delivery_time = 133'486'382'450'000'000;  // 2024-01-02T03:04:05Z
  // In the golden identity the third value 2 gives "CC" and 1 gives "TO", table order is kept, and
  // the empty display name stays "" rather than null.
  m.recipients = {{"Jos\xC3\xA9", "ANN@EXAMPLE.COM", 2}, {"", "bob@example.com", 1}};
  // The first attachment comes out as "Attachment (name unavailable)" with size -1; the second has
  // size 2, the length of its two content bytes.
  m.attachments = {{"ignored", {}, 1, -1, false}, {"r\xC3\xA9sum\xC3\xA9.txt", {'o', 'k'}}};
  // These four raw properties supply the identity's sender address, HTML body, message id and
  // reference list, as the golden identity below shows.
  m.extra = {
      {0x5D01, kUnicodeType, pst_test::utf16le("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3@Example.com")},
      {0x1013, kBinaryType, bytes("<p>caf\xE9</p>")},
      {0x1035, kUnicodeType, pst_test::utf16le("<m1@example.com>")},
      {0x1039, kUnicodeType, pst_test::utf16le("\t<a@x>\xC2\x85<b@x>\xE3\x80\x80<c@x> \r\n")},
  };
  return m;
}

// ["ΟΔΟΣ@Example.com","Zoë","Budget",...]: the sender keeps its capitals in the identity.
constexpr std::string_view kTrickyIdentity =
    "[\"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3@Example.com\",\"Zo\xC3\xAB\",\"Budget\","
    "\"Hello\\t\\\"world\\\"/\\\\\\u0002\\n\",\"<p>caf\xEF\xBF\xBD</p>\","
    "\"2024-01-02T03:04:05+00:00\",\"<m1@example.com>\",null,[\"<a@x>\",\"<b@x>\",\"<c@x>\"],"
    "[[\"CC\",\"ann@example.com\",\"Jos\xC3\xA9\"],[\"TO\",\"bob@example.com\",\"\"]],"
    "[[\"Attachment (name unavailable)\",-1],[\"r\xC3\xA9sum\xC3\xA9.txt\",2]]]";
// printf '%s' "$identity" | sha256sum
constexpr std::string_view kTrickyHash =
    "pst-v1:da762c5b52f57af05d639602a8afa67e45c45e804bc9e27b2800ae8c016b49bb";
// printf '%s' "case-1:$hash" | sha256sum
constexpr std::string_view kTrickyEmailId =
    "b733fb25d16630998fbb09df4b72a7fee2707770688dfdd956398633b0867058";

class MessageRecord : public testing::ArchiveFixture {
 protected:
  // Builds a store with the one message and opens it.
  std::shared_ptr<pst::PstMessage> open(pst_test::MessageSpec spec) {
    // store_ keeps the store alive after open returns, because the returned message is read
    // through it.
    pst_test::StoreBuilder builder(pst_test::Form::Unicode, pst_test::Crypt::Permute);
    const auto nid = builder.add_message(builder.mail_root(), std::move(spec));
    auto store = pst::open_store_bytes(builder.build());
    EXPECT_TRUE(store.ok());
    store_ = *store;
    // The entry id is derived from the node id that add_message returned and the store's
    // properties.
    auto id = pst::entry_id_for_node(store_->properties(), pst::NodeId(nid));
    auto message = store_->open_message(*id);
    EXPECT_TRUE(message.ok());
    return message.ok() ? *message : nullptr;
  }

  std::shared_ptr<pst::PstStore> store_;
};

TEST_F(MessageRecord, WritesTheGoldenIdentityAndHashOfTheTrickyCases) {
  auto message = open(tricky_message());
  auto record = read_pst_message_record(*message);
  // On failure the assertion message prints the record's failure text.
  ASSERT_TRUE(std::holds_alternative<PstMessageRecord>(record)) << std::get<std::string>(record);
  const std::string identity = identity_json(std::get<PstMessageRecord>(record));
  EXPECT_EQ(identity, kTrickyIdentity);
  EXPECT_EQ(import_hash(identity), kTrickyHash);
}

// The save uses "a.pst/R" as original_filename and a clock that always returns "T", so both stored
// values are predictable.
TEST_F(MessageRecord, StoresTheRowsWithLowerCasedAddressesAndPositionalIds) {
  auto message = open(tricky_message());
  auto guard = database_->lock();
  const auto stored = save_pst_message(guard.connection(), guard.statements(), *message,
                                       testing::kCaseId, "a.pst/R", [] { return "T"; });
  // SaveOutcome(true) means the message was stored as new; false, as further down, means it was a
  // duplicate.
  ASSERT_EQ(stored, SaveOutcome(true));
  const std::string id(kTrickyEmailId);
  // The row id hashes the case id together with the import hash, so the golden id follows from
  // kTrickyHash.
  EXPECT_EQ(email_row_id(testing::kCaseId, kTrickyHash), id);

  sqlite3_stmt* row = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(guard.connection(),
                               "SELECT id,sender_email,subject,sent_at,references_json,"
                               "original_filename,imported_at,in_reply_to,thread_id FROM emails",
                               -1, &row, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(row), SQLITE_ROW);
  auto text = [&](int i) {
    const auto* t = sqlite3_column_text(row, i);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string("NULL");
  };
  EXPECT_EQ(text(0), id);
  // Only the stored row is lower-cased, and the final-sigma rule applies; the identity above keeps
  // the capitals as they were read.
  EXPECT_EQ(text(1), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82@example.com");  // οδος: final sigma
  EXPECT_EQ(text(2), "Budget");
  EXPECT_EQ(text(3), "2024-01-02T03:04:05+00:00");
  EXPECT_EQ(text(4), R"(["<a@x>","<b@x>","<c@x>"])");
  EXPECT_EQ(text(5), "a.pst/R");
  EXPECT_EQ(text(6), "T");
  // Nothing sets in_reply_to or thread_id for this message, so both columns are NULL.
  EXPECT_EQ(text(7), "NULL");
  EXPECT_EQ(text(8), "NULL");
  sqlite3_finalize(row);

  auto scalar = [&](const std::string& sql) {
    return db::testing::scalar(guard.connection(), sql);
  };
  // Child row ids are the email id, then "-r" or "-a", then the zero-based table position.
  EXPECT_EQ(scalar("SELECT count(*) FROM email_recipients WHERE id='" + id +
                   "-r0' AND recipient_type='CC' AND email_address='ann@example.com'"),
            1);
  EXPECT_EQ(scalar("SELECT count(*) FROM email_recipients WHERE id='" + id +
                   "-r1' AND recipient_type='TO' AND display_name=''"),
            1);
  EXPECT_EQ(scalar("SELECT count(*) FROM attachments WHERE id='" + id +
                   "-a0' AND size_bytes=-1 AND filename='Attachment (name unavailable)'"),
            1);
  EXPECT_EQ(scalar("SELECT count(*) FROM attachments WHERE id='" + id + "-a1' AND size_bytes=2"),
            1);
  // Only the name and size of an attachment are stored; no type, path or content hash.
  EXPECT_EQ(scalar("SELECT count(*) FROM attachments WHERE mime_type IS NOT NULL OR local_path "
                   "IS NOT NULL OR content_hash IS NOT NULL"),
            0);

  // The same message again is a duplicate and writes no child rows; in another thread it is
  // stored again under another id.
  EXPECT_EQ(save_pst_message(guard.connection(), guard.statements(), *message, testing::kCaseId,
                             "a.pst/R"),
            SaveOutcome(false));
  // The duplicate save added no child rows, so both counts are still two.
  EXPECT_EQ(scalar("SELECT count(*) FROM email_recipients"), 2);
  EXPECT_EQ(scalar("SELECT count(*) FROM attachments"), 2);
  // The estate row is inserted before saving under case-2. Because that row id hashes case-2, the
  // same import hash gives a new id and is stored again.
  ASSERT_EQ(sqlite3_exec(guard.connection(), "INSERT INTO estates VALUES('case-2','U','t','t')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(save_pst_message(guard.connection(), guard.statements(), *message, "case-2", "x"),
            SaveOutcome(true));
  EXPECT_EQ(scalar("SELECT count(DISTINCT id) FROM emails"), 2);
  EXPECT_EQ(scalar("SELECT count(*) FROM email_recipients"), 4);
  // No save, new or duplicate, leaves a transaction open on the connection.
  EXPECT_TRUE(sqlite3_get_autocommit(guard.connection()));
}

TEST_F(MessageRecord, FieldFallbacksAndEmptyValues) {
  pst_test::MessageSpec m;
  m.subject = "\x01";  // U+0001 alone: the empty text, not none
  // An empty recipient table gives an empty recipient list rather than a failure.
  m.recipient_table = true;
  m.extra = {
      // 0x0039 of 0 does not count; 0x0E06 comes next.
      {0x0039, 0x0040, Bytes(8, 0)},
      {0x0E06, 0x0040, Bytes{0x01, 0x00, 0x9E, 0x0B, 0xB3, 0xDE, 0x9D, 0x01}},
  };
  auto message = open(m);
  auto record = std::get<PstMessageRecord>(read_pst_message_record(*message));
  // A lone U+0001 leaves the empty subject, which is not the same as no subject.
  EXPECT_EQ(record.subject, std::optional<std::string>(""));
  EXPECT_TRUE(record.sent_at.has_value());
  EXPECT_TRUE(record.references.empty());
  const std::string identity = identity_json(record);
  // The identity ends with three empty arrays, for references, recipients and attachments in that
  // order.
  EXPECT_NE(identity.find(",[],[],[]]"), std::string::npos) << identity;
}

TEST(MessageRecordText, SubjectPrefixAndWhiteSpaceWords) {
  // Only one character after U+0001 is dropped, here the 'R'.
  EXPECT_EQ(strip_subject_prefix("\x01"
                                 "RE: x"),
            "E: x");
  // The dropped character is one code point even though it takes three bytes.
  EXPECT_EQ(strip_subject_prefix("\x01\xE2\x82\xAC"
                                 "x"),
            "x");  // the second character is €
  EXPECT_EQ(strip_subject_prefix("\x01"), "");
  EXPECT_EQ(strip_subject_prefix("plain"), "plain");
  // U+0001 anywhere but first leaves the subject unchanged.
  EXPECT_EQ(strip_subject_prefix("a\x01"
                                 "b"),
            "a\x01"
            "b");
  using Words = std::vector<std::string>;
  EXPECT_EQ(split_at_white_space(""), Words{});
  // Input that is only ASCII white space gives no words at all.
  EXPECT_EQ(split_at_white_space(" \t\n\v\f\r"), Words{});
  // No-break space, line separator and thin space each split words, because each is Unicode
  // White_Space.
  EXPECT_EQ(split_at_white_space("a\xC2\xA0"
                                 "b\xE2\x80\xA8"
                                 "c\xE2\x80\x89"
                                 "d"),
            (Words{"a", "b", "c", "d"}));
  // U+200B is not White_Space.
  EXPECT_EQ(split_at_white_space("a\xE2\x80\x8B"
                                 "b"),
            Words{"a\xE2\x80\x8B"
                  "b"});
}

TEST(MessageRecordText, PropertyTextReadsOnlyTheTwoTextTypes) {
  using pst::PropertyType;
  using pst::PropertyValue;
  // The single byte 0xE9 comes back as its two-byte UTF-8 form.
  const auto latin = PropertyValue::make<PropertyType::String8>({'c', 'a', 'f', 0xE9});
  // The lone high surrogate becomes U+FFFD and its neighbours are kept.
  const auto unpaired = PropertyValue::make<PropertyType::Unicode>({'a', 0xD800, 'b'});
  const auto binary = PropertyValue::make<PropertyType::Binary>({'a'});
  const auto number = PropertyValue::make<PropertyType::Integer32>(5);
  EXPECT_EQ(property_text(&latin), "caf\xC3\xA9");
  EXPECT_EQ(property_text(&unpaired),
            "a\xEF\xBF\xBD"
            "b");
  // A Binary value is not text even when its bytes are printable.
  EXPECT_EQ(property_text(&binary), std::nullopt);
  EXPECT_EQ(property_text(&number), std::nullopt);
  EXPECT_EQ(property_text(nullptr), std::nullopt);
}

}  // namespace
}  // namespace quillmarsh::archive
