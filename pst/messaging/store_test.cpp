/*
 * Tests for opening a store and its operations, over archives built in memory by StoreBuilder or
 * PstWriter. They cover every form and encoding, opening by path, missing or empty store nodes,
 * the kept root hierarchy table and its kept failure, the error of a store nobody shares, which
 * object keeps which alive until the file closes, operations under a file lock the test holds, and
 * the named-property map with its streams.
 */
#include "pst/messaging/store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "pst/messaging/messaging_error.h"
#include "pst/messaging/messaging_test_support.h"
#include "pst/messaging/named_prop.h"
#include "pst/messaging/search/search_update_queue.h"
#include "pst/messaging/store_impl.h"

namespace pst {
namespace {

using namespace messaging_test;
using pst_test::Crypt;
using pst_test::Form;
using pst_test::StoreBuilder;

TEST(OpenStore, ReadsTheStoreOfEveryFormAndEncoding) {
  // Each form and crypt combination is built and checked against what the builder wrote: format,
  // record key, display name and unique value.
  for (const FormAndCrypt& c : every_form_and_crypt()) {
    SCOPED_TRACE(describe(c));
    StoreBuilder builder(c.form, c.crypt);
    auto store = open_built(builder);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->format(), c.form == Form::Unicode ? PstFormat::Unicode : PstFormat::Ansi);
    auto key = store_record_key(store->properties());
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(key.value(), builder.record_key());
    EXPECT_EQ(text_value(find_property(store->properties(), 0x3001)), "Personal Folders");
    EXPECT_EQ(store->unique_value(), 0x5EED1234u);

    // The IPM subtree entry id names the builder's mail root, and opening it gives the folder
    // named "Top of Personal Folders".
    auto root = ipm_sub_tree_entry_id(store->properties());
    ASSERT_TRUE(root.ok());
    EXPECT_EQ(root.value().node, NodeId(builder.mail_root()));
    auto folder = store->open_folder(root.value());
    ASSERT_TRUE(folder.ok()) << error_text(folder);
    EXPECT_EQ(folder_display_name(folder.value()->properties()).value(), "Top of Personal Folders");
  }
}

TEST(OpenStore, OpensAFileByPath) {
  StoreBuilder builder(Form::Ansi, Crypt::Permute);
  // The store is opened before the file is removed; the second open of the same path then reports
  // NotFound.
  auto path = std::filesystem::temp_directory_path() / "messaging_open_store_test.pst";
  builder.write(path);
  auto store = open_store(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(store.ok()) << error_text(store);
  EXPECT_EQ(store.value()->format(), PstFormat::Ansi);

  auto missing = open_store(path);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
}

TEST(OpenStore, FailsWithoutAReadableStoreNode) {
  for (Form form : {Form::Unicode, Form::Ansi}) {
    pst_test::PstWriter without(form);
    // A file with only node 0x122 has no store node; the lookup error comes through unwrapped.
    without.add_node(0x122, without.add_data_block(std::vector<std::uint8_t>(16)));
    auto missing = open_store_bytes(without.build());
    EXPECT_EQ(error_text(missing), "BTENTRY not found: 0x21");

    // An XBLOCK without entries: the node has no data blocks for a heap to start in. The
    // Unicode header was fine, so the ANSI form is not tried.
    pst_test::PstWriter empty(form);
    // The store node exists but its data tree has no blocks, so building the heap fails as end of
    // file.
    empty.add_node(0x21, empty.add_data_tree({}));
    auto result = open_store_bytes(empty.build());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), IoErrorKind::UnexpectedEof);
  }
}

TEST(RootHierarchyTable, IsReadOnceAndShared) {
  StoreBuilder builder(Form::Unicode);
  auto store = open_built(builder);
  ASSERT_TRUE(store);
  // Two calls return the same table object, not two reads.
  auto first = store->root_hierarchy_table();
  auto second = store->root_hierarchy_table();
  ASSERT_TRUE(first.ok()) << error_text(first);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first.value().get(), second.value().get());
  ASSERT_EQ(first.value()->rows().size(), 1u);
  EXPECT_EQ(first.value()->rows()[0].id, builder.mail_root());

  // The kept table is handed out again without touching the file.
  auto guard = store->pst_file()->lock();
  ASSERT_TRUE(guard.ok());
  auto third = store->root_hierarchy_table();
  ASSERT_TRUE(third.ok()) << error_text(third);
  EXPECT_EQ(third.value().get(), first.value().get());
}

TEST(RootHierarchyTable, KeepsTheFirstFailureAndTheStoreStaysUsable) {
  pst_test::StoreSpec spec;
  // The builder's own table is left out so the test can supply node 0x12D with eight zero bytes
  // instead.
  spec.root_folder.hierarchy_table = false;
  StoreBuilder builder(Form::Unicode, Crypt::None, spec);
  // A node 0x12D whose data is not a heap.
  builder.writer().add_node(0x12D, builder.writer().add_data_block(std::vector<std::uint8_t>(8)));
  auto store = open_built(builder);
  ASSERT_TRUE(store);
  auto first = store->root_hierarchy_table();
  ASSERT_FALSE(first.ok());
  // rfind at position 0 returning 0 checks that the text starts with the prefix.
  EXPECT_EQ(first.error().text().rfind("Failed to read root hierarchy table: ", 0), 0u);
  auto second = store->root_hierarchy_table();
  // The second call returns the kept failure rather than reading again.
  EXPECT_EQ(error_text(second), first.error().text());
  // Folders open normally even though the root hierarchy table failed.
  EXPECT_TRUE(store->open_folder(entry_for(*store, builder.mail_root())).ok());
}

TEST(Store, OperationsOfAStoreNobodySharesReportTheDroppedStore) {
  StoreBuilder builder(Form::Unicode);
  auto file = PstFile::open_bytes(builder.build());
  ASSERT_TRUE(file.ok());
  auto parts = read_store_parts(*file.value());
  ASSERT_TRUE(parts.ok()) << error_text(parts);
  // Built directly, without set_self_ref, so self_ref_ is empty and counts as expired.
  StoreImpl<PstFormat::Unicode> store(file.value(), std::move(parts).value());
  EntryId root = entry_for(store, builder.mail_root());

  EXPECT_EQ(error_text(store.open_folder(root)), "Failed to open a folder: Store has been dropped");
  EXPECT_EQ(error_text(store.open_message(root, std::nullopt)),
            "Failed to open a folder: Store has been dropped");
  EXPECT_EQ(error_text(store.named_property_map()),
            "Failed to read named property map: Store has been dropped");
  EXPECT_EQ(error_text(store.search_update_queue()),
            "Failed to read search update queue: Store has been dropped");
  // root_hierarchy_table reaches the same text through its expired check and the wrapping of the
  // kept failure.
  EXPECT_EQ(error_text(store.root_hierarchy_table()),
            "Failed to read root hierarchy table: Store has been dropped");
  auto dropped = store.open_folder(root);
  // The error carries the MessagingError kind, not just its text.
  ASSERT_NE(as_messaging_error(dropped.error()), nullptr);
  EXPECT_EQ(as_messaging_error(dropped.error())->kind(), MessagingErrorKind::StoreOpenFolder);
}

TEST(Store, FileClosesWhenTheLastObjectIsReleased) {
  StoreBuilder builder(Form::Unicode, Crypt::Cyclic);
  auto inbox = builder.add_folder(builder.mail_root(), "Inbox");
  pst_test::MessageSpec message_spec;
  message_spec.subject = "one";
  message_spec.recipients = {{"Ann", "ann@example.com"}};
  builder.add_message(inbox, message_spec);
  auto store = open_built(builder);
  ASSERT_TRUE(store);
  // Weak pointers observe when the file and the store are freed without keeping them alive.
  std::weak_ptr<PstFile> file = store->pst_file();
  std::weak_ptr<PstStore> weak_store = store;

  // The store keeps its root hierarchy table; the table must not keep the store alive.
  ASSERT_TRUE(store->root_hierarchy_table().ok());
  auto folder = store->open_folder(entry_for(*store, inbox)).value();
  auto message = store->open_message(entry_for(*store, folder->contents_table()->rows()[0].id));
  ASSERT_TRUE(message.ok()) << error_text(message);
  std::shared_ptr<TableContext> recipients = message.value()->recipient_table();
  ASSERT_TRUE(recipients);
  // Replacing the result releases the message, leaving the recipient table as its only remnant.
  message = Result<std::shared_ptr<PstMessage>>(IoError::unexpected_eof());

  // The folder still holds the store, so it survives this reset and can open folders through
  // folder->store().
  store.reset();
  EXPECT_FALSE(weak_store.expired()) << "the folder holds the store";
  EXPECT_EQ(folder->store().get(), weak_store.lock().get());
  EXPECT_TRUE(folder->store()->open_folder(entry_for(*folder->store(), inbox)).ok());

  // Releasing the folder frees the store and its kept table, but the recipient table still holds
  // the file.
  folder.reset();
  EXPECT_TRUE(weak_store.expired());
  EXPECT_FALSE(file.expired()) << "the recipient table holds the file";
  recipients.reset();
  // The recipient table was the last holder of the file.
  EXPECT_TRUE(file.expired());
}

TEST(Store, OperationsUnderAHeldFileLockFailInsteadOfWaiting) {
  StoreBuilder builder(Form::Unicode);
  auto inbox = builder.add_folder(builder.mail_root(), "Inbox");
  auto nid = builder.add_message(inbox, {});
  auto store = open_built(builder);
  ASSERT_TRUE(store);
  auto folder = store->open_folder(entry_for(*store, inbox)).value();
  {
    // The test holds the lock itself; every operation below fails at once with FailedToLockFile
    // instead of blocking.
    auto guard = store->pst_file()->lock();
    ASSERT_TRUE(guard.ok());
    EXPECT_EQ(error_text(store->open_folder(entry_for(*store, inbox))), "Failed to lock PST file");
    EXPECT_EQ(error_text(store->open_message(entry_for(*store, nid))), "Failed to lock PST file");
    EXPECT_EQ(error_text(store->search_update_queue()), "Failed to lock PST file");
    EXPECT_EQ(error_text(store->named_property_map()), "Failed to lock PST file");
    // A table that cannot be read reads as none, and stays so for this folder object.
    EXPECT_EQ(folder->contents_table(), nullptr);
  }
  EXPECT_EQ(folder->contents_table(), nullptr);
  // A freshly opened folder object reads its contents table normally once the lock is free.
  EXPECT_NE(store->open_folder(entry_for(*store, inbox)).value()->contents_table(), nullptr);
  EXPECT_TRUE(store->open_message(entry_for(*store, nid)).ok());
}

TEST(NamedPropertyMap, IsReadAnewOnEveryCall) {
  StoreBuilder builder(Form::Ansi, Crypt::Permute);
  auto store = open_built(builder);
  ASSERT_TRUE(store);
  auto first = store->named_property_map();
  auto second = store->named_property_map();
  ASSERT_TRUE(first.ok()) << error_text(first);
  ASSERT_TRUE(second.ok());
  // Two calls give distinct objects with equal properties, each holding the same store.
  EXPECT_NE(first.value().get(), second.value().get());
  EXPECT_EQ(first.value()->properties(), second.value()->properties());
  EXPECT_EQ(first.value()->store().get(), store.get());
  EXPECT_EQ(second.value()->store().get(), store.get());
  const PropertyValue* buckets = find_property(first.value()->properties(), 0x0001);
  ASSERT_NE(buckets, nullptr);
  EXPECT_EQ(*buckets->get<PropertyType::Integer32>(), 251);
}

TEST(NamedPropertyMap, ReturnsItsStreamsAsStoredWhereverTheyLie) {
  pst_test::StoreSpec spec;
  // One stream in the heap, two large enough for sub-nodes, as in real archives.
  spec.nameid_guid_stream = pst_test::Bytes(48, 0x47);
  for (std::size_t i = 0; i < 3000; ++i) {
    // i * 7 truncated to a byte gives a repeating pattern, so misplaced bytes would not compare
    // equal.
    spec.nameid_entry_stream.push_back(static_cast<std::uint8_t>(i * 7));
  }
  for (std::size_t i = 0; i < 12000; ++i) {
    // i % 251 gives values 0 to 250 repeating, a period that differs from common block sizes.
    spec.nameid_string_stream.push_back(static_cast<std::uint8_t>(i % 251));
  }
  for (Form form : {Form::Unicode, Form::Ansi}) {
    StoreBuilder builder(form, Crypt::Cyclic, spec);
    auto store = open_built(builder);
    ASSERT_TRUE(store);
    auto map = store->named_property_map();
    ASSERT_TRUE(map.ok()) << error_text(map);
    const PropertyMap& props = map.value()->properties();
    struct Case {
      PropertyId id;
      const pst_test::Bytes& bytes;
    };
    // Properties 0x0002, 0x0003 and 0x0004 must each come back as Binary, byte for byte as built.
    for (const Case& c :
         {Case{0x0002, spec.nameid_guid_stream}, Case{0x0003, spec.nameid_entry_stream},
          Case{0x0004, spec.nameid_string_stream}}) {
      const PropertyValue* value = find_property(props, c.id);
      ASSERT_NE(value, nullptr) << c.id;
      ASSERT_NE(value->get<PropertyType::Binary>(), nullptr) << c.id;
      EXPECT_EQ(*value->get<PropertyType::Binary>(), c.bytes) << c.id;
    }
  }
}

TEST(NamedPropertyMap, MissingNodeIsTheLookupFailure) {
  pst_test::StoreSpec spec;
  spec.named_property_map = false;
  StoreBuilder builder(Form::Unicode, Crypt::None, spec);
  auto store = open_built(builder);
  ASSERT_TRUE(store);
  // Without node 0x61 the node lookup's error comes through unwrapped.
  EXPECT_EQ(error_text(store->named_property_map()), "BTENTRY not found: 0x61");
}

}  // namespace
}  // namespace pst
