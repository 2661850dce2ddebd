// A generated archive of a few hundred messages over nested folders, walked the way the
// import walks it: every folder, every message, every recipient and attachment row must be
// found exactly as written, in both forms.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pst/messaging/messaging_test_support.h"

namespace pst {
namespace {

using namespace messaging_test;
using pst_test::Form;
using pst_test::StoreBuilder;

// One message as the walk reports it; the defaulted == compares all five fields, so the recipient
// and attachment lists must also match in order.
struct MessageSeen {
  std::string message_class;
  std::string subject;
  std::string body;
  std::vector<std::string> recipients;   // "type name <email>"
  std::vector<std::string> attachments;  // "filename size"

  friend bool operator==(const MessageSeen&, const MessageSeen&) = default;
};

// Folder path -> messages in contents-table order.
using ArchiveSeen = std::map<std::string, std::vector<MessageSeen>>;

std::string recipient_line(std::int32_t type, const std::string& name, const std::string& email) {
  return std::to_string(type) + " " + name + " <" + email + ">";
}

// The built file plus what a walk should find in it; messages counts every add_message call and is
// checked against the total the walk finds.
struct Generated {
  std::vector<std::uint8_t> file;
  ArchiveSeen expected;
  std::size_t messages = 0;
};

// fanout: entries per B-tree page, 0 for full pages; small values give trees as deep as
// those of archives with hundreds of thousands of items.
Generated generate(Form form, pst_test::Crypt crypt, std::size_t fanout = 0) {
  // A fixed seed makes each build repeat exactly; Unicode and ANSI get different seeds, so the two
  // ANSI cases share one archive under different encodings.
  std::mt19937 random(form == Form::Unicode ? 7 : 11);
  // Returns 0..n-1 from the shared generator, so every draw shifts the ones after it.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  StoreBuilder builder(form, crypt);
  // The same fanout is passed for both arguments.
  if (fanout != 0) builder.writer().set_btree_fanout(fanout, fanout);
  Generated out;

  const std::vector<std::string> classes = {"IPM.Note",       "IPM.Note",
                                            "IPM.Note.SMIME", "IPM.Appointment",
                                            "IPM.Contact",    "REPORT.IPM.Note.NDR"};
  // Latin-1 letters only, so that String8 stores (the ANSI form) keep every character.
  const std::vector<std::string> words = {
      "budget",  "r\xC3\xA9sum\xC3\xA9", "meeting", "Z\xC3\xBCrich",
      "invoice", "na\xC3\xAFve",         "minutes", "draft"};
  // A folder created so far, with its path from the mail root and its depth below it (root 0).
  struct Pending {
    std::uint32_t nid;
    std::string path;
    int depth;
  };
  // The mail root is entry 0 and takes the path the walk builds from the root's display name.
  std::vector<Pending> folders = {{builder.mail_root(), "/Top of Personal Folders", 0}};
  // Inserts an empty list, so folders that never get a message still count in the folder total.
  out.expected[folders[0].path];
  // Draws parents until 14 folders exist, the root included. Parents at depth 3 are skipped, so no
  // folder goes deeper than 3. The root always qualifies, so the loop ends. i still counts skipped
  // draws, so it only appears in names.
  for (std::size_t i = 0; folders.size() < 14; ++i) {
    const Pending parent = folders[pick(folders.size())];
    if (parent.depth >= 3) continue;
    std::string name = words[pick(words.size())] + " " + std::to_string(i);
    std::uint32_t nid = builder.add_folder(parent.nid, name);
    folders.push_back({nid, parent.path + "/" + name, parent.depth + 1});
    out.expected[folders.back().path];
  }

  // The first 130 messages all go to folders[1], the first folder created. The rest go to random
  // folders, the root included.
  for (int n = 0; n < 320; ++n) {
    // One folder gets many messages, so its contents table needs a multi-block row matrix.
    const Pending& folder = n < 130 ? folders[1] : folders[pick(folders.size())];
    pst_test::MessageSpec m;
    m.message_class = classes[pick(classes.size())];
    m.subject = words[pick(words.size())] + " #" + std::to_string(n);
    // One draw in three gives a 4000-byte body, the others 40 bytes, all one letter picked by n %
    // 26 (n 27 gives 'b').
    m.body = std::string(pick(3) == 0 ? 4000 : 40, 'a' + static_cast<char>(n % 26));
    m.sender_name = "Sender " + std::to_string(n % 17);
    m.sender_email = "sender" + std::to_string(n % 17) + "@example.com";
    m.delivery_time = 132000000000000000ull + static_cast<std::uint64_t>(n) * 10000000ull;
    MessageSeen seen{m.message_class, m.subject, m.body, {}, {}};
    // Draws 0..3 recipients, each with a type in 1..3, recorded in the order written.
    for (std::size_t r = pick(4); r > 0; --r) {
      std::int32_t type = static_cast<std::int32_t>(1 + pick(3));
      std::string name = "Person " + std::to_string(pick(50));
      std::string email = "p" + std::to_string(pick(50)) + "@example.org";
      m.recipients.push_back({name, email, type});
      seen.recipients.push_back(recipient_line(type, name, email));
    }
    for (std::size_t a = pick(3); a > 0; --a) {
      // One draw in four gives 10000..14999 bytes, the others 0..299. The counter runs down, so
      // two attachments of message 5 are file5_2.dat, then file5_1.dat.
      std::size_t size = pick(4) == 0 ? 10000 + pick(5000) : pick(300);
      std::string filename = "file" + std::to_string(n) + "_" + std::to_string(a) + ".dat";
      m.attachments.push_back({filename, std::vector<std::uint8_t>(size, 0x5A)});
    }
    // The attachment table lists attachments in the order written.
    for (const auto& a : m.attachments) {
      seen.attachments.push_back(a.filename + " " + std::to_string(a.data.size()));
    }
    builder.add_message(folder.nid, m);
    out.expected[folder.path].push_back(seen);
    ++out.messages;
  }
  // Built only after every folder and message is added.
  out.file = builder.build();
  return out;
}

// Reads this row's cell under property id as a 32-bit integer. Returns -1 when no column has that
// id, when the row has no cell there, or when the value is not Integer32.
std::int32_t cell_int(const TableContext& table, const TableRow& row, PropertyId id) {
  auto cells = row_columns(row, table.info()).value();
  const auto& columns = table.info().columns;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].prop_id != id || !cells[i]) continue;
    auto value = table.read_column(*cells[i], columns[i].prop_type).value();
    if (auto* v = value.get<PropertyType::Integer32>()) return *v;
  }
  return -1;
}

// Depth-first walk. It records a folder's messages under its path, then descends into subfolders
// in hierarchy-table order. Because of `visited`, a folder reached twice fails the assertion,
// which returns from that call instead of looping.
void walk(PstStore& store, const EntryId& entry_id, const std::string& parent_path,
          ArchiveSeen& seen, std::set<std::uint32_t>& visited) {
  ASSERT_TRUE(visited.insert(entry_id.node.value()).second) << "folder reached twice";
  auto folder = store.open_folder(entry_id);
  ASSERT_TRUE(folder.ok()) << error_text(folder);
  // The walk starts with an empty parent path, so every path begins with "/" and the root's
  // display name, as generate's paths do.
  std::string path = parent_path + "/" + folder_display_name(folder.value()->properties()).value();
  // Creates the entry even when the folder has no contents table, so empty folders still count.
  auto& messages = seen[path];
  if (auto contents = folder.value()->contents_table()) {
    for (const TableRow& row : contents->rows()) {
      // Each contents row's id is a message node id, turned into an entry id for opening.
      auto message =
          store.open_message(entry_id_for_node(store.properties(), NodeId(row.id)).value());
      ASSERT_TRUE(message.ok()) << path << ": " << error_text(message);
      const PstMessage& m = *message.value();
      // Subject and body come from the message's own properties (0x0037, 0x1000), not from the
      // contents table.
      MessageSeen item{message_class(m.properties()).value(),
                       text_value(find_property(m.properties(), 0x0037)),
                       text_value(find_property(m.properties(), 0x1000)),
                       {},
                       {}};
      // The contents table's subject cell must agree with the message itself.
      EXPECT_EQ(cell_text(*contents, row, 0x0037), item.subject);
      if (auto recipients = m.recipient_table()) {
        for (const TableRow& r : recipients->rows()) {
          // Recipient type, display name and SMTP address columns, joined the same way generate
          // recorded them.
          item.recipients.push_back(recipient_line(cell_int(*recipients, r, 0x0C15),
                                                   cell_text(*recipients, r, 0x3001),
                                                   cell_text(*recipients, r, 0x39FE)));
        }
      }
      if (auto attachments = m.attachment_table()) {
        for (const TableRow& a : attachments->rows()) {
          // Filename and size columns. The size must equal the written data length, e.g.
          // "file5_2.dat 120".
          item.attachments.push_back(cell_text(*attachments, a, 0x3704) + " " +
                                     std::to_string(cell_int(*attachments, a, 0x0E20)));
        }
      }
      messages.push_back(std::move(item));
    }
  }
  // Subfolders are walked only after all of this folder's messages.
  if (auto hierarchy = folder.value()->hierarchy_table()) {
    for (const TableRow& row : hierarchy->rows()) {
      walk(store, entry_id_for_node(store.properties(), NodeId(row.id)).value(), path, seen,
           visited);
    }
  }
}

TEST(GeneratedArchive, FullWalkFindsExactlyWhatWasWritten) {
  struct Case {
    FormAndCrypt form;
    std::size_t fanout;
  };
  // Each form is tried once with full pages and once with fanout 3, which forces deep B-trees,
  // under three encodings between them.
  for (const Case& k : {Case{{Form::Unicode, pst_test::Crypt::Permute}, 0},
                        Case{{Form::Ansi, pst_test::Crypt::Cyclic}, 0},
                        Case{{Form::Unicode, pst_test::Crypt::None}, 3},
                        Case{{Form::Ansi, pst_test::Crypt::Permute}, 3}}) {
    const FormAndCrypt& c = k.form;
    SCOPED_TRACE(describe(c) + " fanout " + std::to_string(k.fanout));
    Generated archive = generate(c.form, c.crypt, k.fanout);
    auto store = open_store_bytes(archive.file);
    ASSERT_TRUE(store.ok()) << error_text(store);
    ArchiveSeen seen;
    std::set<std::uint32_t> visited;
    // Starts at the IPM subtree with an empty parent path.
    walk(*store.value(), ipm_sub_tree_entry_id(store.value()->properties()).value(), "", seen,
         visited);
    // The mail root plus the 13 folders generate adds.
    EXPECT_EQ(visited.size(), 14u);
    std::size_t total = 0;
    for (const auto& [path, messages] : seen) total += messages.size();
    EXPECT_EQ(total, archive.messages);
    EXPECT_EQ(seen.size(), archive.expected.size());
    for (const auto& [path, expected] : archive.expected) {
      // Asserted so the indexing below stays in range.
      ASSERT_EQ(seen[path].size(), expected.size()) << path;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[path][i], expected[i]) << path << " message " << i;
      }
    }
  }
}

}  // namespace
}  // namespace pst
