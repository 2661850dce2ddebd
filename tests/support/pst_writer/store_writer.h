// Test-only writer of whole message stores: store node 0x21 with its record key and mail
// root entry id, the root folder and nested folders with hierarchy, contents and
// associated-contents tables, messages of any class with recipient and attachment tables,
// the named-property map and the search update queue, in either form and any encoding.
//
//   pst_test::StoreBuilder b(pst_test::Form::Unicode, pst_test::Crypt::Permute);
//   auto inbox = b.add_folder(b.mail_root(), "Inbox");
//   b.add_message(inbox, {.subject = "Hello", .recipients = {{"Ann", "ann@example.com"}}});
//   std::vector<std::uint8_t> file = b.build();
//
// Texts are given as UTF-8. Unicode-form stores write them as Unicode values by default,
// ANSI-form stores as String8 (ISO 8859-1; characters above U+00FF become '?').
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/pst_writer/pst_writer.h"

namespace pst_test {

using Bytes = std::vector<std::uint8_t>;

enum class TextType { Default, Unicode, String8 };

// A property written as given, for what the named fields below do not cover.
struct RawProperty {
  std::uint16_t id;
  std::uint16_t type_code;
  Bytes value;  // inline types: 4 little-endian bytes; others: the value's bytes
};

struct RecipientSpec {
  std::string name;
  std::string email;
  std::int32_t type = 1;  // 1 To, 2 Cc, 3 Bcc
};

struct AttachmentSpec {
  std::string filename;
  Bytes data;
  std::int32_t method = 1;  // afByValue
  // The size the attachment table lists; none: the data's size.
  std::optional<std::int32_t> size;
  // false leaves the attachment table's file name cell empty (an unnamed attachment).
  bool filename_in_table = true;
};

// For damaged-input tests: a table cell that the reader cannot read.
enum class BadCell {
  None,
  Layout,    // a Boolean cell holding 2: the row's cells cannot be split
  Dangling,  // a text cell naming a heap item that does not exist
};

struct MessageSpec {
  std::string message_class = "IPM.Note";
  std::string subject;
  std::string body;
  std::string sender_name;
  std::string sender_email;
  std::uint64_t delivery_time = 0;  // FILETIME; 0 writes none
  std::vector<RecipientSpec> recipients;
  std::vector<AttachmentSpec> attachments;
  TextType text_type = TextType::Default;
  // A recipient table is written even when empty, as Outlook does; false writes none.
  bool recipient_table = true;
  // Whether to list the message class in the folder's contents table row.
  bool class_in_contents_row = true;
  bool associated = false;  // an associated (hidden) message of the folder
  // For damaged-input tests: no sub-node tree at all, or further copies of the tables.
  bool sub_node_tree = true;
  int extra_recipient_tables = 0;
  int extra_attachment_tables = 0;
  // A cell that cannot be read in the message's row of its folder's contents table
  // (Dangling: the class cell, when class_in_contents_row), in its first recipient row
  // (Dangling: the display name) or in its first attachment row (Dangling: the file name,
  // when filename_in_table).
  BadCell contents_row = BadCell::None;
  BadCell first_recipient = BadCell::None;
  BadCell first_attachment = BadCell::None;
  std::vector<RawProperty> extra;
};

struct FolderSpec {
  TextType text_type = TextType::Default;
  // false writes no display name property (the hierarchy table row still names it).
  bool display_name = true;
  bool search_folder = false;
  // Tables whose nodes are written; a folder without sub-folders still gets its empty
  // hierarchy table unless this is false.
  bool hierarchy_table = true;
  bool contents_table = true;
  bool associated_contents_table = true;
  std::vector<RawProperty> extra;
};

struct StoreSpec {
  std::string display_name = "Personal Folders";
  std::string mail_root_name = "Top of Personal Folders";
  std::optional<std::array<std::uint8_t, 16>> record_key;  // none: a fixed test key
  bool write_record_key = true;
  bool write_mail_root_entry_id = true;
  bool named_property_map = true;
  // The map's GUID, entry and string streams as stored (real archives hold many KB, so the
  // larger ones land in sub-nodes of node 0x61).
  Bytes nameid_guid_stream;
  Bytes nameid_entry_stream;
  Bytes nameid_string_stream;
  bool search_update_queue = true;
  FolderSpec root_folder;  // node 0x122
  std::vector<RawProperty> extra;
};

class StoreBuilder {
 public:
  explicit StoreBuilder(Form form, Crypt crypt = Crypt::None, StoreSpec spec = {});

  Form form() const { return writer_.form(); }
  std::array<std::uint8_t, 16> record_key() const { return record_key_; }
  // The root folder (node 0x122) and the mail root under it.
  std::uint32_t root_folder() const { return kRootFolder; }
  std::uint32_t mail_root() const { return mail_root_; }

  // Returns the folder's node id.
  std::uint32_t add_folder(std::uint32_t parent, const std::string& name, FolderSpec spec = {});
  // Returns the message's node id.
  std::uint32_t add_message(std::uint32_t folder, MessageSpec spec);
  // One more row in parent's hierarchy table naming `node`: another folder of this store
  // (reached a second time) or a node that does not exist.
  void add_hierarchy_row(std::uint32_t parent, std::uint32_t node);

  // The queue's bytes (whole descriptors or not) and its node's parent field, which the
  // reader takes as the offset of the first descriptor.
  void set_search_update_queue(Bytes data, std::uint32_t parent = 0);

  // The file; the builder can be built once.
  Bytes build();
  void write(const std::filesystem::path& path);

  // Direct access for damaged-input tests: nodes and blocks added here go into the file.
  PstWriter& writer() { return writer_; }

  static constexpr std::uint32_t kRootFolder = 0x122;

 private:
  struct Folder {
    std::uint32_t nid;
    std::uint32_t parent;
    std::string name;
    FolderSpec spec;
    std::vector<std::uint32_t> children;
    std::vector<std::uint32_t> extra_rows;
    std::vector<std::uint32_t> messages;
    std::vector<std::uint32_t> associated;
  };
  struct Message {
    std::uint32_t nid;
    MessageSpec spec;
  };

  TextType text_type(TextType requested) const;
  std::uint32_t next_nid(std::uint8_t type);
  void write_store_node();
  void write_folder(const Folder& folder);
  void write_message(std::uint32_t folder, const Message& message);
  void write_named_property_map();

  PstWriter writer_;
  StoreSpec spec_;
  std::array<std::uint8_t, 16> record_key_{};
  std::uint32_t mail_root_ = 0;
  std::uint32_t next_index_ = 0x400;
  std::map<std::uint32_t, Folder> folders_;
  std::map<std::uint32_t, Message> messages_;
  std::optional<std::pair<Bytes, std::uint32_t>> search_queue_;
  bool built_ = false;
};

// Little helpers for RawProperty values and expectations.
Bytes utf16le(const std::string& utf8);
Bytes latin1(const std::string& utf8);
Bytes le32(std::uint32_t value);

}  // namespace pst_test
