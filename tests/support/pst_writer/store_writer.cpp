/*
 * Turns a description of folders and messages into an archive through PstWriter. The constructor
 * creates the root folder and the mail root; add_folder and add_message only record specs and give
 * each a nid from one shared counter. build() may run once: it writes the store properties node,
 * then for each folder its property context and its hierarchy and contents tables, followed by
 * that folder's messages with their recipient and attachment tables as sub-nodes. It then writes
 * the optional named property map and search queue nodes and asks the writer for the bytes.
 * PropsWriter and TableWriter wrap the property and table context builders: text becomes heap
 * items, a new heap block starts once about 3000 item bytes are used, and large values or row
 * matrices move into sub-nodes. BadCell settings put cells a reader cannot use into chosen table
 * rows.
 */
#include "tests/support/pst_writer/store_writer.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "tests/support/pst_writer/ltp_writer.h"

namespace pst_test {

namespace {

// Property type codes.
constexpr std::uint16_t kInteger32 = 0x0003;
constexpr std::uint16_t kBoolean = 0x000B;
constexpr std::uint16_t kString8 = 0x001E;
constexpr std::uint16_t kUnicode = 0x001F;
constexpr std::uint16_t kTime = 0x0040;
constexpr std::uint16_t kBinary = 0x0102;

// Property ids written by the builder.
constexpr std::uint16_t kMessageClass = 0x001A;
constexpr std::uint16_t kSubject = 0x0037;
constexpr std::uint16_t kSenderName = 0x0C1A;
constexpr std::uint16_t kSenderEmail = 0x0C1F;
constexpr std::uint16_t kRecipientType = 0x0C15;
constexpr std::uint16_t kDeliveryTime = 0x0E06;
constexpr std::uint16_t kMessageFlags = 0x0E07;
constexpr std::uint16_t kMessageSize = 0x0E08;
constexpr std::uint16_t kAttachSize = 0x0E20;
constexpr std::uint16_t kRecordKey = 0x0FF9;
constexpr std::uint16_t kBody = 0x1000;
constexpr std::uint16_t kDisplayName = 0x3001;
constexpr std::uint16_t kAddressType = 0x3002;
constexpr std::uint16_t kEmailAddress = 0x3003;
constexpr std::uint16_t kIpmSubTree = 0x35E0;
constexpr std::uint16_t kValidFolderMask = 0x35DF;
constexpr std::uint16_t kContentCount = 0x3602;
constexpr std::uint16_t kUnreadCount = 0x3603;
constexpr std::uint16_t kSubfolders = 0x360A;
constexpr std::uint16_t kAttachDataBinary = 0x3701;
constexpr std::uint16_t kAttachFilename = 0x3704;
constexpr std::uint16_t kAttachMethod = 0x3705;
constexpr std::uint16_t kAttachLongFilename = 0x3707;
constexpr std::uint16_t kRenderingPosition = 0x370B;
constexpr std::uint16_t kSmtpAddress = 0x39FE;
// A Boolean column (PidTagHasAttachments) added to a table only for rows that must not be
// readable; those rows hold 2 in it.
constexpr std::uint16_t kDamageFlag = 0x0E1B;

// Node types.
constexpr std::uint8_t kTypeNormalFolder = 0x02;
constexpr std::uint8_t kTypeSearchFolder = 0x03;
constexpr std::uint8_t kTypeNormalMessage = 0x04;
constexpr std::uint8_t kTypeAttachment = 0x05;
constexpr std::uint8_t kTypeAssociatedMessage = 0x08;
constexpr std::uint8_t kTypeHierarchyTable = 0x0D;
constexpr std::uint8_t kTypeContentsTable = 0x0E;
constexpr std::uint8_t kTypeAssociatedContentsTable = 0x0F;
constexpr std::uint8_t kTypeSearchContentsTable = 0x10;
constexpr std::uint8_t kTypeLtp = 0x1F;

// Sub-nodes of a message.
constexpr std::uint32_t kRecipientTableSubNode = 0x692;
constexpr std::uint32_t kAttachmentTableSubNode = 0x671;

// Heap pages are filled to about this many item bytes, so that items, the B-tree on top of
// them and the page map always fit one block. Larger values go into sub-nodes.
constexpr std::size_t kHeapBlockBudget = 3000;
constexpr std::size_t kLargeValue = 2500;

// A heap id past every item the writer lays out: block 0, the largest index.
constexpr std::uint32_t kDanglingHid = make_hid(0, 0x7FF);

// The index goes above the low 5 bits and the type into them: nid_of(0x3F0, 0x1F) = 0x7E00 | 0x1F
// = 0x7E1F.
constexpr std::uint32_t nid_of(std::uint32_t index, std::uint8_t type) { return index << 5 | type; }
// Keeps the index and replaces the type, which is how a folder's tables share its index: folder
// 0x122 (index 9, type 0x02) gets hierarchy table 0x12D.
constexpr std::uint32_t with_type(std::uint32_t nid, std::uint8_t type) {
  return (nid & ~0x1Fu) | type;
}

Bytes le64(std::uint64_t value) {
  Bytes out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

// Reads up to 4 bytes little-endian; a shorter value is zero-extended and bytes past the fourth
// are ignored.
std::uint32_t load32(const Bytes& bytes) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) v |= std::uint32_t{bytes[i]} << (8 * i);
  return v;
}

// The listed type codes are stored in the property entry itself through add_raw; every other type
// goes to the heap or a sub-node.
bool is_inline(std::uint16_t type_code) {
  switch (type_code) {
    case 0x0001:
    case 0x0002:
    case 0x0003:
    case 0x0004:
    case 0x000A:
    case 0x000B:
      return true;
    default:
      return false;
  }
}

// The node a property or table context becomes: its heap blocks and the sub-nodes its
// values live in.
struct NodeOut {
  std::vector<Bytes> blocks;
  std::vector<SubNode> sub_nodes;
};

std::uint64_t add_sub_tree(PstWriter& w, const std::vector<SubNode>& entries) {
  // 0 means the node has no sub-node tree, which add_node writes as a zero bid.
  if (entries.empty()) return 0;
  return w.add_sub_node_tree(entries);
}

// A property context whose heap items are spread over blocks as they fill.
class PropsWriter {
 public:
  explicit PropsWriter(TextType text) : text_(text) {}

  void text(std::uint16_t id, const std::string& utf8) {
    // String8 text goes through latin1, so characters above U+00FF become '?'; everything else is
    // stored as UTF-16LE.
    if (text_ == TextType::String8) {
      heap(id, kString8, latin1(utf8));
    } else {
      heap(id, kUnicode, utf16le(utf8));
    }
  }
  // Integers and Booleans never touch the heap, so they do not count toward the block budget.
  void i32(std::uint16_t id, std::uint32_t value) { pc_.add_raw(id, kInteger32, value); }
  void boolean(std::uint16_t id, bool value) { pc_.add_raw(id, kBoolean, value ? 1 : 0); }
  void time(std::uint16_t id, std::uint64_t value) { heap(id, kTime, le64(value)); }
  void binary(std::uint16_t id, const Bytes& bytes) { heap(id, kBinary, bytes); }
  void raw(const RawProperty& p) {
    // An inline raw value keeps only its first 4 bytes, read through load32.
    if (is_inline(p.type_code)) {
      pc_.add_raw(p.id, p.type_code, load32(p.value));
    } else {
      heap(p.id, p.type_code, p.value);
    }
  }

  NodeOut finish(PstWriter& w) {
    NodeOut out;
    // Each sub-node value becomes its own data tree; the returned sub_nodes are not yet in a tree,
    // which is left to the caller.
    out.blocks = pc_.build();
    for (const auto& [nid, bytes] : pc_.sub_nodes()) {
      out.sub_nodes.push_back({nid, w.add_data_tree(bytes)});
    }
    return out;
  }

 private:
  void heap(std::uint16_t id, std::uint16_t type_code, const Bytes& bytes) {
    // Values over 2500 bytes go to a sub-node of type 0x1F, with indexes counting up from 0x100:
    // the first gets nid_of(0x100, 0x1F) = 0x201F.
    if (bytes.size() > kLargeValue) {
      pc_.add_sub_node(id, type_code, nid_of(next_sub_++, kTypeLtp), bytes);
      return;
    }
    // With 2900 bytes used, a 200-byte value makes 3100 > 3000, so a new heap block is started
    // first and the count restarts.
    if (used_ + bytes.size() > kHeapBlockBudget) {
      pc_.heap().new_block();
      used_ = 0;
    }
    pc_.add_heap(id, type_code, bytes);
    // Each item counts 2 bytes beyond its value.
    used_ += bytes.size() + 2;
  }

  TextType text_;
  PropertyContextBuilder pc_;
  std::size_t used_ = 0;
  std::uint32_t next_sub_ = 0x100;
};

// A table context laid out from (type, id) columns; cells are set on the last row.
class TableWriter {
 public:
  // auto_layout fixes the column order and row layout here, so every column a row will need must
  // be in `columns`.
  TableWriter(Form form, TextType text,
              const std::vector<std::pair<std::uint16_t, std::uint16_t>>& columns)
      : text_(text), tc_(form == Form::Unicode) {
    tc_.auto_layout(columns);
  }

  void row(std::uint32_t id) {
    // The setters below always write into the last row added, so row() must come first for each
    // row.
    tc_.add_row(id);
    ++rows_;
  }
  void i32(std::uint16_t id, std::uint32_t value) { tc_.set(column(id), value); }
  void boolean(std::uint16_t id, bool value) { tc_.set(column(id), value ? 1 : 0); }
  void time(std::uint16_t id, std::uint64_t value) { tc_.set(column(id), value); }
  // For Layout, a value the reader refuses in the damage column of the last row (the table
  // must have been given that column).
  void damage(BadCell bad) {
    // Only Layout changes anything here (Dangling is handled in text_or_bad), and it needs
    // kDamageFlag among the columns, or column() throws.
    if (bad == BadCell::Layout) tc_.set(column(kDamageFlag), 2);
  }
  // The text cell `id`, or for Dangling a heap id that names nothing.
  void text_or_bad(std::uint16_t id, const std::string& utf8, BadCell bad) {
    if (bad == BadCell::Dangling) {
      // The cell gets a heap id past every item the writer lays out, instead of any text.
      tc_.set(column(id), kDanglingHid);
    } else {
      text(id, utf8);
    }
  }
  void text(std::uint16_t id, const std::string& utf8) {
    Bytes bytes = text_ == TextType::String8 ? latin1(utf8) : utf16le(utf8);
    if (used_ + bytes.size() > kHeapBlockBudget) {
      tc_.heap().new_block();
      used_ = 0;
    }
    // The cell holds the heap id of the new item, not the text itself.
    tc_.set(column(id), tc_.add_heap_item(bytes));
    used_ += bytes.size() + 2;
  }

  NodeOut finish(PstWriter& w) {
    NodeOut out;
    const std::size_t row_size = tc_.row_size();
    // The row matrix moves out of the heap once it exceeds 2500 bytes: 70 rows of 40 bytes make
    // 2800 and go to sub-node 0x7E1F, with max(1, 8000 / 40) = 200 rows per block.
    const bool in_sub_node = rows_ * row_size > kLargeValue;
    const std::uint32_t rows_nid = nid_of(0x3F0, kTypeLtp);
    if (in_sub_node) tc_.rows_in_sub_node(rows_nid, std::max<std::size_t>(1, 8000 / row_size));
    if (used_ > 0) tc_.heap().new_block();
    out.blocks = tc_.build();
    // Row blocks stay separate under one XBLOCK through add_data_tree_blocks.
    if (in_sub_node) out.sub_nodes.push_back({rows_nid, w.add_data_tree_blocks(tc_.row_blocks())});
    return out;
  }

 private:
  std::size_t column(std::uint16_t id) const {
    const auto& cols = tc_.columns();
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (cols[i].prop_id == id) return i;
    }
    // Asking for a column the table was not given throws instead of writing elsewhere.
    throw std::logic_error("table has no such column");
  }

  TextType text_;
  TableContextBuilder tc_;
  std::size_t rows_ = 0;
  std::size_t used_ = 0;
};

std::uint16_t text_code(TextType t) { return t == TextType::String8 ? kString8 : kUnicode; }

using Columns = std::vector<std::pair<std::uint16_t, std::uint16_t>>;

// The columns, with the damage column when some row must hold an unreadable layout.
Columns with_damage_column(Columns columns, bool needed) {
  // Appended last, so the other columns keep their positions.
  if (needed) columns.push_back({kBoolean, kDamageFlag});
  return columns;
}

void add_node(PstWriter& w, std::uint32_t nid, const NodeOut& node, std::uint32_t parent) {
  // Each heap block becomes its own data block, and the sub-nodes get a tree, or bid 0 when there
  // are none.
  w.add_node(nid, w.add_data_tree_blocks(node.blocks), add_sub_tree(w, node.sub_nodes), parent);
}

// A node's own sub-node for a table: the table's heap as data, its row matrix (if any) in
// the table sub-node's own sub-node tree.
SubNode table_sub_node(PstWriter& w, std::uint32_t nid, const NodeOut& table) {
  // The table's heap is the sub-node's data; its row-matrix sub-node, if any, hangs in a nested
  // sub-node tree under this entry.
  return {nid, w.add_data_tree_blocks(table.blocks), add_sub_tree(w, table.sub_nodes)};
}

std::vector<std::uint32_t> decode_utf8(const std::string& s) {
  std::vector<std::uint32_t> out;
  // The lead byte fixes the sequence length, and each following byte adds its low 6 bits: "é" (C3
  // A9) gives (0x03 << 6) | 0x29 = 0xE9. A sequence cut short at the end keeps only the bytes
  // present.
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp;
    std::size_t n;
    if (c < 0x80) {
      cp = c, n = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F, n = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F, n = 3;
    } else {
      cp = c & 0x07, n = 4;
    }
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) {
      cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

}  // namespace

Bytes utf16le(const std::string& utf8) {
  Bytes out;
  auto unit = [&](std::uint32_t u) {
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (std::uint32_t cp : decode_utf8(utf8)) {
    // Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which
    // gives D83D then DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 | (cp >> 10));
      unit(0xDC00 | (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

Bytes latin1(const std::string& utf8) {
  Bytes out;
  // Keeps code points below 0x100 as one byte each and writes '?' for all others.
  for (std::uint32_t cp : decode_utf8(utf8)) out.push_back(cp < 0x100 ? cp : '?');
  return out;
}

Bytes le32(std::uint32_t value) {
  Bytes out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

StoreBuilder::StoreBuilder(Form form, Crypt crypt, StoreSpec spec)
    : writer_(form, crypt), spec_(std::move(spec)) {
  // A key from the spec wins; otherwise each byte comes from a fixed formula of its index, so
  // every store built without one has the same key.
  if (spec_.record_key) {
    record_key_ = *spec_.record_key;
  } else {
    for (std::size_t i = 0; i < record_key_.size(); ++i) {
      record_key_[i] = static_cast<std::uint8_t>(0x5A ^ (i * 37));
    }
  }
  // The root is placed directly with itself as parent, not through add_folder, which requires an
  // existing parent; the mail root then becomes the first folder added under it.
  folders_[kRootFolder] = Folder{kRootFolder, kRootFolder, "", spec_.root_folder, {}, {}, {}, {}};
  mail_root_ = add_folder(kRootFolder, spec_.mail_root_name);
}

TextType StoreBuilder::text_type(TextType requested) const {
  // Default resolves by form: Unicode stores get Unicode text and ANSI stores get String8.
  if (requested != TextType::Default) return requested;
  return form() == Form::Unicode ? TextType::Unicode : TextType::String8;
}

// One counter serves folders and messages, so their nids never share an index whatever the type.
std::uint32_t StoreBuilder::next_nid(std::uint8_t type) { return nid_of(next_index_++, type); }

std::uint32_t StoreBuilder::add_folder(std::uint32_t parent, const std::string& name,
                                       FolderSpec spec) {
  std::uint32_t nid = next_nid(spec.search_folder ? kTypeSearchFolder : kTypeNormalFolder);
  // at() throws if the parent was never added. Children keep call order, which becomes the
  // hierarchy table's row order.
  folders_.at(parent).children.push_back(nid);
  folders_[nid] = Folder{nid, parent, name, std::move(spec), {}, {}, {}, {}};
  return nid;
}

void StoreBuilder::add_hierarchy_row(std::uint32_t parent, std::uint32_t node) {
  // These rows appear after the real children and may name nodes that are not folders; an unknown
  // node is listed under the name "Missing".
  folders_.at(parent).extra_rows.push_back(node);
}

std::uint32_t StoreBuilder::add_message(std::uint32_t folder, MessageSpec spec) {
  // Associated messages get a different node type and a separate list, so they land only in the
  // associated contents table.
  std::uint32_t nid = next_nid(spec.associated ? kTypeAssociatedMessage : kTypeNormalMessage);
  Folder& f = folders_.at(folder);
  (spec.associated ? f.associated : f.messages).push_back(nid);
  messages_[nid] = Message{nid, std::move(spec)};
  return nid;
}

void StoreBuilder::set_search_update_queue(Bytes data, std::uint32_t parent) {
  // A later call replaces the earlier data and parent.
  search_queue_.emplace(std::move(data), parent);
}

void StoreBuilder::write_store_node() {
  PropsWriter props(text_type(TextType::Default));
  if (spec_.write_record_key)
    props.binary(kRecordKey, Bytes(record_key_.begin(), record_key_.end()));
  props.text(kDisplayName, spec_.display_name);
  if (spec_.write_mail_root_entry_id) {
    // The record key starts at byte 4, and the mail root's nid, little-endian, fills bytes 20 to
    // 23.
    Bytes entry_id(24, 0);
    std::copy(record_key_.begin(), record_key_.end(), entry_id.begin() + 4);
    for (int i = 0; i < 4; ++i) entry_id[20 + i] = static_cast<std::uint8_t>(mail_root_ >> (8 * i));
    props.binary(kIpmSubTree, entry_id);
  }
  props.i32(kValidFolderMask, 0x89);
  for (const RawProperty& p : spec_.extra) props.raw(p);
  // The store node always takes nid 0x21 with parent 0.
  add_node(writer_, 0x21, props.finish(writer_), 0);
}

void StoreBuilder::write_folder(const Folder& folder) {
  const TextType text = text_type(folder.spec.text_type);
  PropsWriter props(text);
  if (folder.spec.display_name) props.text(kDisplayName, folder.name);
  // Counts only normal messages; associated ones are not included.
  props.i32(kContentCount, static_cast<std::uint32_t>(folder.messages.size()));
  props.i32(kUnreadCount, 0);
  props.boolean(kSubfolders, !folder.children.empty());
  for (const RawProperty& p : folder.spec.extra) props.raw(p);
  // The root folder names itself as parent, matching the entry the constructor made for it.
  const std::uint32_t parent = folder.nid == kRootFolder ? kRootFolder : folder.parent;
  add_node(writer_, folder.nid, props.finish(writer_), parent);

  if (folder.spec.hierarchy_table) {
    TableWriter table(form(), text,
                      {{text_code(text), kDisplayName},
                       {kInteger32, kContentCount},
                       {kInteger32, kUnreadCount},
                       {kBoolean, kSubfolders}});
    for (std::uint32_t child : folder.children) {
      const Folder& c = folders_.at(child);
      table.row(child);
      table.text(kDisplayName, c.name);
      table.i32(kContentCount, static_cast<std::uint32_t>(c.messages.size()));
      table.i32(kUnreadCount, 0);
      table.boolean(kSubfolders, !c.children.empty());
    }
    for (std::uint32_t node : folder.extra_rows) {
      auto known = folders_.find(node);
      table.row(node);
      table.text(kDisplayName, known != folders_.end() ? known->second.name : "Missing");
      table.i32(kContentCount, 0);
      table.i32(kUnreadCount, 0);
      table.boolean(kSubfolders, false);
    }
    // The hierarchy table takes the folder's index with type 0x0D and the folder as its parent.
    add_node(writer_, with_type(folder.nid, kTypeHierarchyTable), table.finish(writer_),
             folder.nid);
  }

  auto contents = [&](const std::vector<std::uint32_t>& messages, std::uint8_t type) {
    // The damage column is added only when some message in this list asks for a Layout-damaged
    // row.
    const bool damaged = std::any_of(messages.begin(), messages.end(), [&](std::uint32_t m) {
      return messages_.at(m).spec.contents_row == BadCell::Layout;
    });
    TableWriter table(form(), text,
                      with_damage_column({{text_code(text), kMessageClass},
                                          {text_code(text), kSubject},
                                          {text_code(text), kSenderName},
                                          {kTime, kDeliveryTime},
                                          {kInteger32, kMessageFlags}},
                                         damaged));
    for (std::uint32_t m : messages) {
      const MessageSpec& spec = messages_.at(m).spec;
      table.row(m);
      table.damage(spec.contents_row);
      // With the class cell left out, a Dangling setting has no effect on that row.
      if (spec.class_in_contents_row) {
        table.text_or_bad(kMessageClass, spec.message_class, spec.contents_row);
      }
      table.text(kSubject, spec.subject);
      table.text(kSenderName, spec.sender_name);
      // A delivery time of 0 means no cell is set for it.
      if (spec.delivery_time != 0) table.time(kDeliveryTime, spec.delivery_time);
      table.i32(kMessageFlags, 1);
    }
    add_node(writer_, with_type(folder.nid, type), table.finish(writer_), folder.nid);
  };
  if (folder.spec.contents_table) {
    // Search folders get a search contents table type in place of the normal one.
    contents(folder.messages,
             folder.spec.search_folder ? kTypeSearchContentsTable : kTypeContentsTable);
  }
  if (folder.spec.associated_contents_table) {
    contents(folder.associated, kTypeAssociatedContentsTable);
  }
}

void StoreBuilder::write_message(std::uint32_t folder, const Message& message) {
  const MessageSpec& spec = message.spec;
  const TextType text = text_type(spec.text_type);

  PropsWriter props(text);
  props.text(kMessageClass, spec.message_class);
  props.text(kSubject, spec.subject);
  props.text(kBody, spec.body);
  props.text(kSenderName, spec.sender_name);
  props.text(kSenderEmail, spec.sender_email);
  if (spec.delivery_time != 0) props.time(kDeliveryTime, spec.delivery_time);
  props.i32(kMessageFlags, 1);
  // Adds the UTF-8 byte counts of body and subject, not the sizes of the encoded text.
  props.i32(kMessageSize, static_cast<std::uint32_t>(spec.body.size() + spec.subject.size()));
  for (const RawProperty& p : spec.extra) props.raw(p);
  NodeOut node = props.finish(writer_);

  if (spec.recipient_table) {
    TableWriter table(form(), text,
                      with_damage_column({{kInteger32, kRecipientType},
                                          {text_code(text), kDisplayName},
                                          {text_code(text), kAddressType},
                                          {text_code(text), kEmailAddress},
                                          {text_code(text), kSmtpAddress}},
                                         spec.first_recipient == BadCell::Layout));
    std::uint32_t row_id = 0;
    for (const RecipientSpec& r : spec.recipients) {
      // Row ids count from 0, and only the first row can carry the damage setting.
      const BadCell bad = row_id == 0 ? spec.first_recipient : BadCell::None;
      table.row(row_id++);
      table.damage(bad);
      table.i32(kRecipientType, static_cast<std::uint32_t>(r.type));
      table.text_or_bad(kDisplayName, r.name, bad);
      table.text(kAddressType, "SMTP");
      table.text(kEmailAddress, r.email);
      table.text(kSmtpAddress, r.email);
    }
    const SubNode recipients =
        table_sub_node(writer_, kRecipientTableSubNode, table.finish(writer_));
    node.sub_nodes.push_back(recipients);
    for (int k = 0; k < spec.extra_recipient_tables; ++k) {
      // Extra tables are further sub-node entries that reuse the same blocks: k = 0 gives
      // nid_of(0x40, 0) | 0x12 = 0x812.
      node.sub_nodes.push_back(
          {with_type(nid_of(0x40 + k, 0), 0x12), recipients.data_bid, recipients.sub_bid});
    }
  }

  if (!spec.attachments.empty()) {
    TableWriter table(form(), text,
                      with_damage_column({{kInteger32, kAttachSize},
                                          {text_code(text), kAttachFilename},
                                          {kInteger32, kAttachMethod},
                                          {kInteger32, kRenderingPosition}},
                                         spec.first_attachment == BadCell::Layout));
    std::uint32_t index = 0x400;
    for (const AttachmentSpec& a : spec.attachments) {
      const BadCell bad = index == 0x400 ? spec.first_attachment : BadCell::None;
      // Attachment nids count up from index 0x400: the first is 0x400 << 5 | 0x05 = 0x8005, which
      // is also its table row id.
      const std::uint32_t nid = nid_of(index++, kTypeAttachment);
      table.row(nid);
      table.damage(bad);
      // The table may show an overriding size, while the attachment's own properties always give
      // the real data size.
      table.i32(kAttachSize, static_cast<std::uint32_t>(
                                 a.size.value_or(static_cast<std::int32_t>(a.data.size()))));
      if (a.filename_in_table) table.text_or_bad(kAttachFilename, a.filename, bad);
      table.i32(kAttachMethod, static_cast<std::uint32_t>(a.method));
      table.i32(kRenderingPosition, 0xFFFFFFFF);

      PropsWriter attachment(text);
      attachment.text(kAttachFilename, a.filename);
      attachment.text(kAttachLongFilename, a.filename);
      attachment.i32(kAttachMethod, static_cast<std::uint32_t>(a.method));
      attachment.i32(kAttachSize, static_cast<std::uint32_t>(a.data.size()));
      attachment.i32(kRenderingPosition, 0xFFFFFFFF);
      attachment.binary(kAttachDataBinary, a.data);
      // Each attachment's property context becomes a sub-node of the message, and a value over
      // 2500 bytes sits in that sub-node's own nested tree.
      node.sub_nodes.push_back(table_sub_node(writer_, nid, attachment.finish(writer_)));
    }
    const SubNode attachments =
        table_sub_node(writer_, kAttachmentTableSubNode, table.finish(writer_));
    node.sub_nodes.push_back(attachments);
    for (int k = 0; k < spec.extra_attachment_tables; ++k) {
      node.sub_nodes.push_back(
          {with_type(nid_of(0x40 + k, 0), 0x11), attachments.data_bid, attachments.sub_bid});
    }
  }

  // Every message has a sub-node tree, even an empty one, unless the test says otherwise.
  std::uint64_t sub_tree = 0;
  if (spec.sub_node_tree) {
    // An empty list still gets an empty SLBLOCK rather than bid 0, unless sub_node_tree is off.
    sub_tree = node.sub_nodes.empty() ? writer_.add_sub_node_leaf({})
                                      : writer_.add_sub_node_tree(node.sub_nodes);
  }
  writer_.add_node(message.nid, writer_.add_data_tree_blocks(node.blocks), sub_tree, folder);
}

void StoreBuilder::write_named_property_map() {
  PropsWriter props(TextType::Unicode);
  // The named property map is always written as Unicode, whatever the store's form, under nid
  // 0x61; its streams come from the spec unchanged.
  props.i32(0x0001, 251);                            // PidTagNameidBucketCount
  props.binary(0x0002, spec_.nameid_guid_stream);    // PidTagNameidStreamGuid
  props.binary(0x0003, spec_.nameid_entry_stream);   // PidTagNameidStreamEntry
  props.binary(0x0004, spec_.nameid_string_stream);  // PidTagNameidStreamString
  add_node(writer_, 0x61, props.finish(writer_), 0);
}

Bytes StoreBuilder::build() {
  // A second run would add every block and node to writer_ again, so it throws instead.
  if (built_) throw std::logic_error("StoreBuilder::build called twice");
  built_ = true;
  write_store_node();
  for (const auto& [nid, folder] : folders_) {
    write_folder(folder);
    // Each folder's normal messages are written first, then its associated ones, all with the
    // folder as parent.
    for (std::uint32_t m : folder.messages) write_message(nid, messages_.at(m));
    for (std::uint32_t m : folder.associated) write_message(nid, messages_.at(m));
  }
  if (spec_.named_property_map) write_named_property_map();
  if (spec_.search_update_queue) {
    Bytes data;
    std::uint32_t parent = 0;
    if (search_queue_) std::tie(data, parent) = *search_queue_;
    // Node 0x1E1 gets data bid 0 when no data was set or the data is empty.
    writer_.add_node(0x1E1, data.empty() ? 0 : writer_.add_data_tree(data), 0, parent);
  }
  return writer_.build();
}

void StoreBuilder::write(const std::filesystem::path& path) {
  Bytes bytes = build();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // Only a failed open throws.
  if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace pst_test
