/*
 * Tests folder opening, folder tables and display names against stores built in memory by
 * StoreBuilder, reaching read_folder through the store's open_folder. They pin the order of checks
 * on an entry id: type bits, then folder type, then store record key, then the file lock. They
 * also cover the entry-id and folder-type properties written over stored ones, the caching of each
 * table including its absence, and the text and error forms of the display name. Errors are
 * compared as text through error_text.
 */
#include "pst/messaging/folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pst/messaging/message.h"
#include "pst/messaging/messaging_test_support.h"

namespace pst {
namespace {

using namespace messaging_test;
using pst_test::Crypt;
using pst_test::Form;
using pst_test::StoreBuilder;

TEST(OpenFolder, RefusesEntryIdsOfOtherNodeTypesAndStores) {
  StoreBuilder builder(Form::Unicode);
  auto inbox = builder.add_folder(builder.mail_root(), "Inbox");
  auto message = builder.add_message(inbox, {});
  auto store = open_built(builder);
  ASSERT_TRUE(store);

  EntryId of_message = entry_for(*store, message);
  EXPECT_EQ(error_text(store->open_folder(of_message)),
            "Invalid folder EntryID NID_TYPE: NormalMessage");
  // Clears the low five bits of the inbox id and puts 0x09 there; the expected text shows these
  // bits are read as the nidType and 0x09 is refused.
  EntryId invalid_type = entry_for(*store, (inbox & ~0x1Fu) | 0x09);
  EXPECT_EQ(error_text(store->open_folder(invalid_type)), "Invalid nidType: 0x09");

  EntryId other_store = entry_for(*store, inbox);
  // Flipping one bit of the record key leaves the node valid, so only the store check can fail.
  other_store.record_key[3] ^= 1;
  EXPECT_EQ(error_text(store->open_folder(other_store)), "EntryID in wrong store");
}

TEST(OpenFolder, ChecksTheEntryIdBeforeTakingTheFileLock) {
  StoreBuilder builder(Form::Ansi);
  auto inbox = builder.add_folder(builder.mail_root(), "Inbox");
  auto message = builder.add_message(inbox, {});
  auto store = open_built(builder);
  ASSERT_TRUE(store);
  EntryId other_store = entry_for(*store, inbox);
  other_store.record_key[0] ^= 0xFF;

  // With the lock held elsewhere, anything that reached the file would fail to lock.
  auto guard = store->pst_file()->lock();
  ASSERT_TRUE(guard.ok());
  struct Case {
    EntryId entry_id;
    std::string text;
  };
  // The first three cases still fail with their own errors while the lock is held, so those checks
  // run before locking; only the valid inbox id in the last case gets as far as the lock.
  for (const Case& c :
       {Case{entry_for(*store, message), "Invalid folder EntryID NID_TYPE: NormalMessage"},
        Case{entry_for(*store, (inbox & ~0x1Fu) | 0x09), "Invalid nidType: 0x09"},
        Case{other_store, "EntryID in wrong store"},
        Case{entry_for(*store, inbox), "Failed to lock PST file"}}) {
    EXPECT_EQ(error_text(store->open_folder(c.entry_id)), c.text);
  }
}

TEST(OpenFolder, NeedsTheStoreRecordKey) {
  pst_test::StoreSpec spec;
  // Without a record key the store still opens, but every folder open fails on the store check.
  spec.write_record_key = false;
  StoreBuilder builder(Form::Ansi, Crypt::None, spec);
  auto store = open_built(builder);
  ASSERT_TRUE(store);
  EntryId root{builder.record_key(), NodeId(builder.mail_root())};
  EXPECT_EQ(error_text(store->open_folder(root)), "Missing PidTagRecordKey on store");
}

TEST(OpenFolder, AddsEntryIdAndFolderTypeOverStoredValues) {
  StoreBuilder builder(Form::Unicode, Crypt::Permute);
  pst_test::FolderSpec stored_type;
  // Stores a folder type of 7 with type 0x0003 and a three-byte entry id of type 0x0102 in the
  // folder itself; the open must replace both.
  stored_type.extra = {{0x3601, 0x0003, pst_test::le32(7)}, {0x0FFF, 0x0102, {1, 2, 3}}};
  auto normal = builder.add_folder(builder.mail_root(), "Normal", stored_type);
  pst_test::FolderSpec search;
  search.search_folder = true;
  search.extra = stored_type.extra;
  auto searching = builder.add_folder(builder.mail_root(), "Search", search);
  auto store = open_built(builder);
  ASSERT_TRUE(store);

  struct Case {
    std::uint32_t nid;
    std::int32_t folder_type;
  };
  // The root gets 0 from its node id alone; the normal and search folders carry the same stored
  // extras yet get 1 and 2.
  for (const Case& c : {Case{StoreBuilder::kRootFolder, 0}, Case{normal, 1}, Case{searching, 2}}) {
    SCOPED_TRACE(c.nid);
    EntryId entry_id = entry_for(*store, c.nid);
    auto folder = store->open_folder(entry_id);
    ASSERT_TRUE(folder.ok()) << error_text(folder);
    const PropertyMap& props = folder.value()->properties();
    ASSERT_NE(find_property(props, kPidTagFolderType), nullptr);
    EXPECT_EQ(*find_property(props, kPidTagFolderType)->get<PropertyType::Integer32>(),
              c.folder_type);
    ASSERT_NE(find_property(props, kPidTagEntryId), nullptr);
    // The added entry id is the serialized id the folder was opened with, not the stored three
    // bytes.
    EXPECT_EQ(*find_property(props, kPidTagEntryId)->get<PropertyType::Binary>(),
              entry_id_to_bytes(entry_id));
    EXPECT_EQ(folder.value()->node_id(), NodeId(c.nid));
  }
}

TEST(FolderTables, MissingTablesReadAsNoneOnEveryCall) {
  StoreBuilder builder(Form::Ansi, Crypt::Cyclic);
  pst_test::FolderSpec bare;
  // This folder is built without hierarchy and associated contents tables but keeps its contents
  // table.
  bare.hierarchy_table = false;
  bare.associated_contents_table = false;
  auto leaf = builder.add_folder(builder.mail_root(), "Leaf", bare);
  pst_test::FolderSpec search;
  search.search_folder = true;
  auto searching = builder.add_folder(builder.mail_root(), "Search", search);
  builder.add_message(searching, {});
  auto store = open_built(builder);
  ASSERT_TRUE(store);

  auto folder = store->open_folder(entry_for(*store, leaf)).value();
  EXPECT_EQ(folder->hierarchy_table(), nullptr);
  // The second call checks that the cached absence is returned again, not an error.
  EXPECT_EQ(folder->hierarchy_table(), nullptr);
  EXPECT_EQ(folder->associated_contents_table(), nullptr);
  ASSERT_NE(folder->contents_table(), nullptr);
  // A present table with no rows differs from no table.
  EXPECT_EQ(folder->contents_table()->rows().size(), 0u);

  // The search folder's messages are in a search contents table, which is not looked for.
  auto search_folder = store->open_folder(entry_for(*store, searching)).value();
  // Null although the search folder holds a message, since only the contents-table node type is
  // looked up.
  EXPECT_EQ(search_folder->contents_table(), nullptr);
}

TEST(FolderTables, AreReadOnceAndShared) {
  StoreBuilder builder(Form::Unicode);
  auto inbox = builder.add_folder(builder.mail_root(), "Inbox");
  auto sub = builder.add_folder(inbox, "Sub");
  pst_test::MessageSpec hidden;
  // The associated message is listed only in the associated contents table, which is why the
  // contents table below has one row, not two.
  hidden.associated = true;
  hidden.message_class = "IPM.Configuration.Test";
  builder.add_message(inbox, hidden);
  builder.add_message(inbox, {});
  auto store = open_built(builder);
  ASSERT_TRUE(store);

  auto folder = store->open_folder(entry_for(*store, inbox)).value();
  auto contents = folder->contents_table();
  ASSERT_NE(contents, nullptr);
  // The same pointer on a second call shows the table is read once.
  EXPECT_EQ(folder->contents_table().get(), contents.get());
  EXPECT_EQ(contents->rows().size(), 1u);
  ASSERT_NE(folder->hierarchy_table(), nullptr);
  ASSERT_EQ(folder->hierarchy_table()->rows().size(), 1u);
  // Hierarchy rows carry the child folder's node id.
  EXPECT_EQ(folder->hierarchy_table()->rows()[0].id, sub);
  auto associated = folder->associated_contents_table();
  ASSERT_NE(associated, nullptr);
  ASSERT_EQ(associated->rows().size(), 1u);
  EXPECT_EQ(cell_text(*associated, associated->rows()[0], kPidTagMessageClass),
            "IPM.Configuration.Test");
  // Associated messages open like any other.
  auto hidden_message = store->open_message(entry_for(*store, associated->rows()[0].id));
  ASSERT_TRUE(hidden_message.ok()) << error_text(hidden_message);
  EXPECT_EQ(message_class(hidden_message.value()->properties()).value(), "IPM.Configuration.Test");

  // Kept tables are handed out again without touching the file.
  {
    // With the lock held here, a getter that read the file would get null; getting the earlier
    // pointers back shows they come from the cache.
    auto guard = store->pst_file()->lock();
    ASSERT_TRUE(guard.ok());
    EXPECT_EQ(folder->contents_table().get(), contents.get());
    EXPECT_EQ(folder->associated_contents_table().get(), associated.get());
    EXPECT_NE(folder->hierarchy_table(), nullptr);
  }

  // A second open is a new object with its own tables.
  auto again = store->open_folder(entry_for(*store, inbox)).value();
  // The cache belongs to the folder object, so a fresh open reads its own tables.
  EXPECT_NE(again->contents_table().get(), contents.get());
}

TEST(FolderDisplayName, ReadsBothStringTypesAndRefusesOthers) {
  StoreBuilder builder(Form::Unicode);
  pst_test::FolderSpec string8;
  string8.text_type = pst_test::TextType::String8;
  auto latin = builder.add_folder(builder.mail_root(), "Caf\xC3\xA9", string8);
  auto unicode = builder.add_folder(builder.mail_root(), "\xE2\x82\xAC and \xF0\x9F\x93\xA7");
  pst_test::FolderSpec binary;
  // Stores the display name with type 0x0102, which the expected error names Binary.
  binary.extra = {{0x3001, 0x0102, {0x41, 0x42}}};
  auto bad = builder.add_folder(builder.mail_root(), "Bad", binary);
  auto store = open_built(builder);
  ASSERT_TRUE(store);

  auto name = [&](std::uint32_t nid) {
    auto folder = store->open_folder(entry_for(*store, nid));
    // Returns either the open error or the name error, so one helper can report a failed name.
    return folder.ok() ? error_text(folder_display_name(folder.value()->properties()))
                       : error_text(folder);
  };
  auto text = [&](std::uint32_t nid) {
    return folder_display_name(store->open_folder(entry_for(*store, nid)).value()->properties())
        .value();
  };
  EXPECT_EQ(text(latin), "Caf\xC3\xA9");
  EXPECT_EQ(text(unicode), "\xE2\x82\xAC and \xF0\x9F\x93\xA7");
  EXPECT_EQ(name(bad), "Invalid PidTagDisplayName on folder: Binary");
  // An empty map checks the missing-property error without any store.
  EXPECT_EQ(error_text(folder_display_name(PropertyMap{})), "Missing PidTagDisplayName on folder");
}

}  // namespace
}  // namespace pst
