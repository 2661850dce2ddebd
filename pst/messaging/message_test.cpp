/*
 * Tests open_message_by_entry_id, through the store's open_message, and message_class on stores
 * built in memory by StoreBuilder across the Unicode and Ansi forms and the encodings the builder
 * offers. They cover reading properties and both tables, the order of entry-id checks before the
 * file lock, and the rule of a sub-node tree with at most one table of each kind. They also cover
 * the keep list, String8 message classes and tables outliving their message. full_message supplies
 * a message with two recipients and two attachments, reused by several tests.
 */
#include "pst/messaging/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pst/messaging/messaging_test_support.h"

namespace pst {
namespace {

using namespace messaging_test;
using pst_test::Crypt;
using pst_test::Form;
using pst_test::StoreBuilder;

constexpr PropertyId kSubject = 0x0037;

pst_test::MessageSpec full_message() {
  pst_test::MessageSpec m;
  m.subject = "Quarterly figures";
  m.body = "See attached.";
  m.sender_name = "Bea";
  m.sender_email = "bea@example.com";
  m.delivery_time = 133000000000000000ull;
  m.recipients = {{"Ann", "ann@example.com", 1}, {"Carl", "carl@example.com", 2}};
  // One attachment of three bytes and one of 9000 bytes.
  m.attachments = {{"figures.csv", {'a', ',', 'b'}},
                   {"big.bin", std::vector<std::uint8_t>(9000, 7)}};
  return m;
}

TEST(OpenMessage, ReadsPropertiesRecipientsAndAttachmentsInEveryFormAndEncoding) {
  // Each combination from every_form_and_crypt builds its own store, so the cases share nothing.
  for (const FormAndCrypt& c : every_form_and_crypt()) {
    SCOPED_TRACE(describe(c));
    StoreBuilder builder(c.form, c.crypt);
    auto inbox = builder.add_folder(builder.mail_root(), "Inbox");
    auto nid = builder.add_message(inbox, full_message());
    auto store = open_built(builder);
    ASSERT_TRUE(store);

    auto message = store->open_message(entry_for(*store, nid));
    ASSERT_TRUE(message.ok()) << error_text(message);
    const PstMessage& m = *message.value();
    // The message holds the same store object it was opened from.
    EXPECT_EQ(m.store().get(), store.get());
    // No class is set in full_message, so this is the class the builder writes by default.
    EXPECT_EQ(message_class(m.properties()).value(), "IPM.Note");
    EXPECT_EQ(text_value(find_property(m.properties(), kSubject)), "Quarterly figures");

    auto recipients = m.recipient_table();
    ASSERT_NE(recipients, nullptr);
    // Rows come back in the order the recipients were added.
    ASSERT_EQ(recipients->rows().size(), 2u);
    EXPECT_EQ(cell_text(*recipients, recipients->rows()[0], 0x3001), "Ann");
    EXPECT_EQ(cell_text(*recipients, recipients->rows()[1], 0x39FE), "carl@example.com");

    auto attachments = m.attachment_table();
    ASSERT_NE(attachments, nullptr);
    ASSERT_EQ(attachments->rows().size(), 2u);
    EXPECT_EQ(cell_text(*attachments, attachments->rows()[0], 0x3704), "figures.csv");
    EXPECT_EQ(cell_text(*attachments, attachments->rows()[1], 0x3704), "big.bin");
    // Each attachment row id names the attachment's own node.
    EXPECT_EQ(NodeId(attachments->rows()[0].id).type_bits(),
              static_cast<std::uint8_t>(NodeIdType::Attachment));
  }
}

TEST(OpenMessage, RefusesEntryIdsOfOtherNodeTypesAndStores) {
  StoreBuilder builder(Form::Unicode);
  auto inbox = builder.add_folder(builder.mail_root(), "Inbox");
  auto nid = builder.add_message(inbox, {});
  auto store = open_built(builder);
  ASSERT_TRUE(store);

  EXPECT_EQ(error_text(store->open_message(entry_for(*store, inbox))),
            "Invalid message EntryID NID_TYPE: NormalFolder");
  // 0x14 in the type bits is refused as unknown before the node type is compared.
  EXPECT_EQ(error_text(store->open_message(entry_for(*store, (nid & ~0x1Fu) | 0x14))),
            "Invalid nidType: 0x14");
  // An attachment node id passes the type check and is looked up like a message.
  std::uint32_t attachment = (nid & ~0x1Fu) | 0x05;
  // The error carries the node id in upper-case hex without leading zeros, as %X prints it.
  EXPECT_EQ(
      error_text(store->open_message(entry_for(*store, attachment))),
      "BTENTRY not found: 0x" + [&] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", attachment);
        return std::string(hex);
      }());
  EntryId other = entry_for(*store, nid);
  // Flipping the top bit of the last record-key byte is enough to fail the store check.
  other.record_key[15] ^= 0x80;
  EXPECT_EQ(error_text(store->open_message(other)), "EntryID in wrong store");
}

TEST(OpenMessage, ChecksTheEntryIdBeforeTakingTheFileLock) {
  StoreBuilder builder(Form::Unicode, Crypt::Permute);
  auto inbox = builder.add_folder(builder.mail_root(), "Inbox");
  auto nid = builder.add_message(inbox, full_message());
  auto store = open_built(builder);
  ASSERT_TRUE(store);
  EntryId other_store = entry_for(*store, nid);
  other_store.record_key[7] ^= 0x01;
  // Opened before the lock is taken, so its tables are already read.
  auto opened = store->open_message(entry_for(*store, nid));
  ASSERT_TRUE(opened.ok()) << error_text(opened);

  auto guard = store->pst_file()->lock();
  ASSERT_TRUE(guard.ok());
  struct Case {
    EntryId entry_id;
    std::string text;
  };
  for (const Case& c :
       {Case{entry_for(*store, inbox), "Invalid message EntryID NID_TYPE: NormalFolder"},
        Case{entry_for(*store, (nid & ~0x1Fu) | 0x1E), "Invalid nidType: 0x1E"},
        Case{other_store, "EntryID in wrong store"},
        Case{entry_for(*store, nid), "Failed to lock PST file"}}) {
    EXPECT_EQ(error_text(store->open_message(c.entry_id)), c.text);
  }
  // The tables were read with the message; handing them out reads nothing.
  EXPECT_NE(opened.value()->recipient_table(), nullptr);
  ASSERT_NE(opened.value()->attachment_table(), nullptr);
  EXPECT_EQ(opened.value()->attachment_table()->rows().size(), 2u);
}

TEST(OpenMessage, MissingSubNodeTreeFailsBeforeTheDataIsRead) {
  for (Form form : {Form::Unicode, Form::Ansi}) {
    StoreBuilder builder(form);
    auto inbox = builder.add_folder(builder.mail_root(), "Inbox");
    // Data that is no heap at all, and no sub-node tree.
    const std::uint32_t nid = (0x7000u << 5) | 0x04;
    const std::vector<std::uint8_t> garbage(40, 0xEE);
    // Sub-node id 0 gives the node no sub-node tree; the 40 bytes of 0xEE would not decode as
    // properties, so the expected error shows the tree check comes first.
    builder.writer().add_node(nid, builder.writer().add_data_block(garbage), 0, inbox);
    auto store = open_built(builder);
    ASSERT_TRUE(store);
    EXPECT_EQ(error_text(store->open_message(entry_for(*store, nid))),
              "Missing Sub-Node Tree on message");
  }
}

TEST(OpenMessage, NeedsASubNodeTreeAndAtMostOneTableOfEachKind) {
  StoreBuilder builder(Form::Ansi, Crypt::Permute);
  auto inbox = builder.add_folder(builder.mail_root(), "Inbox");
  pst_test::MessageSpec no_tree;
  no_tree.sub_node_tree = false;
  pst_test::MessageSpec two_recipient_tables;
  two_recipient_tables.extra_recipient_tables = 1;
  pst_test::MessageSpec two_attachment_tables = full_message();
  two_attachment_tables.extra_attachment_tables = 1;
  pst_test::MessageSpec no_tables;
  no_tables.recipient_table = false;
  auto a = builder.add_message(inbox, no_tree);
  auto b = builder.add_message(inbox, two_recipient_tables);
  auto c = builder.add_message(inbox, two_attachment_tables);
  auto d = builder.add_message(inbox, no_tables);
  auto store = open_built(builder);
  ASSERT_TRUE(store);

  // Each message carries one fault, so each error names the check it fails.
  EXPECT_EQ(error_text(store->open_message(entry_for(*store, a))),
            "Missing Sub-Node Tree on message");
  EXPECT_EQ(error_text(store->open_message(entry_for(*store, b))),
            "Multiple NID_TYPE_RECIPIENT_TABLE sub-nodes on message");
  EXPECT_EQ(error_text(store->open_message(entry_for(*store, c))),
            "Multiple NID_TYPE_ATTACHMENT_TABLE sub-nodes on message");
  auto plain = store->open_message(entry_for(*store, d));
  ASSERT_TRUE(plain.ok()) << error_text(plain);
  // With no recipient table and no attachments, both getters give null rather than an error.
  EXPECT_EQ(plain.value()->recipient_table(), nullptr);
  EXPECT_EQ(plain.value()->attachment_table(), nullptr);
}

TEST(OpenMessage, KeepListDecodesOnlyTheListedProperties) {
  StoreBuilder builder(Form::Unicode, Crypt::Cyclic);
  auto inbox = builder.add_folder(builder.mail_root(), "Inbox");
  pst_test::MessageSpec corrupt;
  // A record of type Null cannot be decoded: a full open fails on it.
  corrupt.extra = {{0x6001, 0x0001, pst_test::le32(0)}};
  auto nid = builder.add_message(inbox, corrupt);
  pst_test::MessageSpec classless;
  // Stores the message class with type 0x0003, which the later error names Integer32.
  classless.extra = {{0x001A, 0x0003, pst_test::le32(5)}};
  auto other = builder.add_message(inbox, classless);
  auto store = open_built(builder);
  ASSERT_TRUE(store);

  EXPECT_EQ(error_text(store->open_message(entry_for(*store, nid))),
            "Invalid small PC value property type: Null");
  // Keeping only the message class skips the undecodable record, so the open succeeds with one
  // property.
  auto only_class = store->open_message(entry_for(*store, nid), std::vector<PropertyId>{0x001A});
  ASSERT_TRUE(only_class.ok()) << error_text(only_class);
  EXPECT_EQ(only_class.value()->properties().size(), 1u);
  EXPECT_EQ(message_class(only_class.value()->properties()).value(), "IPM.Note");

  // An empty keep list yields no properties at all, not every property.
  auto nothing = store->open_message(entry_for(*store, nid), std::vector<PropertyId>{});
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing.value()->properties().empty());
  // A kept id the message lacks is left out without an error.
  auto absent = store->open_message(entry_for(*store, nid), std::vector<PropertyId>{0x7FFF});
  ASSERT_TRUE(absent.ok());
  EXPECT_TRUE(absent.value()->properties().empty());

  auto integer_class = store->open_message(entry_for(*store, other));
  ASSERT_TRUE(integer_class.ok()) << error_text(integer_class);
  // The open succeeds; only reading the class as text fails on its type.
  EXPECT_EQ(error_text(message_class(integer_class.value()->properties())),
            "Invalid PidTagMessageClass on message: Integer32");
}

TEST(MessageClass, ReadsString8ByteForByte) {
  StoreBuilder builder(Form::Unicode);
  auto inbox = builder.add_folder(builder.mail_root(), "Inbox");
  pst_test::MessageSpec spec;
  spec.text_type = pst_test::TextType::String8;
  // UTF-8 bytes stored as String8 come back byte for byte, with no re-encoding.
  spec.message_class = "IPM.Note.\xC3\xA9t\xC3\xA9";
  auto nid = builder.add_message(inbox, spec);
  auto store = open_built(builder);
  ASSERT_TRUE(store);
  auto message = store->open_message(entry_for(*store, nid));
  ASSERT_TRUE(message.ok());
  EXPECT_EQ(message_class(message.value()->properties()).value(), "IPM.Note.\xC3\xA9t\xC3\xA9");
  // An empty map checks the missing-property error without any store.
  EXPECT_EQ(error_text(message_class(PropertyMap{})), "Missing PidTagMessageClass on message");
}

TEST(OpenMessage, TablesOutliveTheMessage) {
  StoreBuilder builder(Form::Ansi);
  auto inbox = builder.add_folder(builder.mail_root(), "Inbox");
  auto nid = builder.add_message(inbox, full_message());
  auto store = open_built(builder);
  ASSERT_TRUE(store);
  // Declared outside the block so it outlives the message, which is destroyed at the block's end.
  std::shared_ptr<TableContext> attachments;
  {
    auto message = store->open_message(entry_for(*store, nid)).value();
    attachments = message->attachment_table();
  }
  ASSERT_NE(attachments, nullptr);
  // The large attachment's row is still readable after the message is gone.
  EXPECT_EQ(cell_text(*attachments, attachments->rows()[1], 0x3704), "big.bin");
}

}  // namespace
}  // namespace pst
