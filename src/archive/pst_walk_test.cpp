/*
 * Runs import_pst_archive over stores that are built in memory and written to files. Each test
 * reads the progress events and the final summary, then queries the database. The tests cover
 * folder order, class filtering, duplicates, cancellation, capped error texts, a clock that throws
 * while the lock is held, damaged archives, and per-message rollback. The last checks that a
 * failing message leaves none of its rows behind.
 */
#include "src/archive/pst_walk.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <random>

#include "src/archive/archive_test_support.h"
#include "src/archive/import_texts.h"
#include "src/archive/pst_message_record.h"

namespace quillmarsh::archive {
namespace {

using nlohmann::json;
using pst_test::MessageSpec;
using pst_test::StoreBuilder;

// Names the mail root "R", so every folder path starts with "/R".
class Walk : public testing::ArchiveFixture {
 protected:
  static pst_test::StoreSpec named_root() {
    pst_test::StoreSpec spec;
    spec.mail_root_name = "R";
    return spec;
  }
  StoreBuilder builder_{pst_test::Form::Unicode, pst_test::Crypt::Permute, named_root()};
};

// Messages made with the same subject and class have the same identity, which is how the tests
// produce duplicates.
MessageSpec mail(const std::string& subject, std::string message_class = "IPM.Note") {
  MessageSpec m;
  m.message_class = std::move(message_class);
  m.subject = subject;
  m.sender_email = "s@example.com";
  m.recipients = {{"Ann", "ann@example.com"}};
  return m;
}

// Collapses consecutive events from the same folder, leaving the order in which folders were
// visited.
std::vector<std::string> folders_of(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    const auto folder = json::parse(e)["folder"].get<std::string>();
    if (out.empty() || out.back() != folder) out.push_back(folder);
  }
  return out;
}

// Expected order: R with its "top" message first, then B, because A was pushed earlier and is
// popped later, then A, then A1.
TEST_F(Walk, ReadsAFoldersMessagesFirstThenItsSubFoldersLastInFirstOut) {
  const auto a = builder_.add_folder(builder_.mail_root(), "A");
  builder_.add_folder(builder_.mail_root(), "B");
  const auto a1 = builder_.add_folder(a, "A1");
  builder_.add_message(a1, mail("deep"));
  builder_.add_message(builder_.mail_root(), mail("top"));
  const auto run = walk(write(builder_));
  EXPECT_EQ(folders_of(run.events), (std::vector<std::string>{"/R", "/R/B", "/R/A", "/R/A/A1"}));
  EXPECT_EQ(run.summary().imported, 2u);
  // original_filename is the archive file name followed by the folder path.
  EXPECT_EQ(count("SELECT count(*) FROM emails WHERE original_filename='a.pst/R/A/A1'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM emails WHERE original_filename='a.pst/R'"), 1);
}

TEST_F(Walk, SendsOneEventPerOpenedFolderAndPerHandledRow) {
  builder_.add_message(builder_.mail_root(), mail("stored"));
  builder_.add_message(builder_.mail_root(), mail("meeting", "IPM.Appointment"));
  builder_.add_message(builder_.mail_root(), mail("stored"));  // the same identity again
  const auto run = walk(write(builder_));
  // One event for the folder plus one for each of the three rows, the skipped appointment
  // included.
  ASSERT_EQ(run.events.size(), 4u);
  // The first event comes before any row, so every counter is zero and the folder is already set.
  EXPECT_EQ(
      run.events[0],
      R"({"imported":0,"duplicates":0,"failed":0,"skipped":0,"folder":"/R","cancelled":false,"errors":[]})");
  EXPECT_EQ(json::parse(run.events[1])["imported"], 1);
  EXPECT_EQ(json::parse(run.events[2])["skipped"], 1);
  EXPECT_EQ(json::parse(run.events[3])["duplicates"], 1);
  // No event follows the last row, so the last event is the final summary.
  EXPECT_EQ(summary_json(run.summary()), run.events[3]);

  // Importing the archive again stores nothing new.
  auto again = StoreBuilder(pst_test::Form::Unicode, pst_test::Crypt::Permute, named_root());
  again.add_message(again.mail_root(), mail("stored"));
  const auto second = walk(write(again, "b.pst"));
  EXPECT_EQ(second.summary().duplicates, 1u);
  EXPECT_EQ(count("SELECT count(*) FROM emails"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM email_recipients"), 1);
}

// in_row chooses whether the class is also in the contents row; when it is not, the opened
// message's class decides.
TEST_F(Walk, TakesOnlyMailClassesDecidingByTheRowAndThenTheMessage) {
  struct Case {
    std::string message_class;
    bool in_row;
    bool imported;
  };
  const std::vector<Case> cases = {
      {"IPM.Note", true, true},
      {"IPM.Note.SMIME", true, true},
      {"IPM.Notes", true, true},
      {"ipm.note", true, false},
      {"IPM", true, false},
      {"IPM.Appointment", true, false},
      {"IPM.Note", false, true},
      {"IPM.Contact", false, false},
      {"REPORT.IPM.Note.NDR", true, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto m = mail("m" + std::to_string(i), cases[i].message_class);
    m.class_in_contents_row = cases[i].in_row;
    builder_.add_message(builder_.mail_root(), m);
  }
  MessageSpec hidden = mail("associated");
  hidden.associated = true;  // the associated contents table is never read
  builder_.add_message(builder_.mail_root(), hidden);
  const auto run = walk(write(builder_));
  // 4 imported and 5 skipped add up to the nine cases, so the associated message is not counted
  // anywhere.
  EXPECT_EQ(run.summary().imported, 4u);
  EXPECT_EQ(run.summary().skipped, 5u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(count("SELECT count(*) FROM emails WHERE subject='m" + std::to_string(i) + "'"),
              cases[i].imported ? 1 : 0)
        << cases[i].message_class;
  }
}

TEST_F(Walk, ReadsAFolderReachedTwiceOnceAndCountsAFolderThatCannotBeOpened) {
  const auto a = builder_.add_folder(builder_.mail_root(), "A");
  const auto shared = builder_.add_folder(a, "Shared");
  builder_.add_message(shared, mail("once"));
  // Shared is also listed under R, so it is reached from two folders.
  builder_.add_hierarchy_row(builder_.mail_root(), shared);
  // A node id that no folder has.
  const std::uint32_t missing = 0x7777u << 5 | 0x02;
  builder_.add_hierarchy_row(a, missing);
  const auto run = walk(write(builder_));
  const auto& summary = run.summary();
  EXPECT_EQ(summary.imported, 1u);
  EXPECT_EQ(summary.failed, 1u);
  EXPECT_EQ(summary.errors,
            std::vector<std::string>{"Could not read folder node " + std::to_string(missing)});
  // /R, then Shared (pushed last from R's table), then A; Shared under A is not read again.
  EXPECT_EQ(folders_of(run.events), (std::vector<std::string>{"/R", "/R/Shared", "/R/A"}));
}

TEST_F(Walk, AMailRootThatCannotBeOpenedIsOneFailedFolderWithoutEvents) {
  pst_test::StoreSpec spec;
  spec.write_mail_root_entry_id = false;
  StoreBuilder b(pst_test::Form::Unicode, pst_test::Crypt::None, spec);
  // A 24-byte entry id holding the record key at offset 4 and the node id, little-endian, in bytes
  // 20 to 23.
  pst_test::Bytes entry(24, 0);
  const auto key = b.record_key();
  std::copy(key.begin(), key.end(), entry.begin() + 4);
  const std::uint32_t bogus = 0x5555u << 5 | 0x02;
  for (int i = 0; i < 4; ++i) entry[20 + i] = static_cast<std::uint8_t>(bogus >> (8 * i));
  // Written as a store property through the writer's raw list.
  StoreBuilder with_root(pst_test::Form::Unicode, pst_test::Crypt::None, [&] {
    pst_test::StoreSpec s = spec;
    s.extra = {{0x35E0, 0x0102, entry}};
    return s;
  }());
  const auto run = walk(write(with_root));
  // The root was never opened, so no event was sent and the summary's folder is empty.
  EXPECT_TRUE(run.events.empty());
  EXPECT_EQ(
      summary_json(run.summary()),
      R"({"imported":0,"duplicates":0,"failed":1,"skipped":0,"folder":"","cancelled":false,"errors":["Could not read folder node )" +
          std::to_string(bogus) + R"("]})");
  // No mail root entry id at all is the walk's own failure.
  EXPECT_EQ(std::get<std::string>(walk(write(b, "b.pst")).result), kNoMailRootText);
}

TEST_F(Walk, AnArchiveWithoutMessagesSendsOneEventPerFolder) {
  builder_.add_folder(builder_.mail_root(), "A");
  builder_.add_folder(builder_.mail_root(), "B");
  const auto run = walk(write(builder_));
  // One event for each of the three folders. The summary ends on /R/A because A was pushed before
  // B and so popped last.
  EXPECT_EQ(run.events.size(), 3u);
  EXPECT_EQ(
      summary_json(run.summary()),
      R"({"imported":0,"duplicates":0,"failed":0,"skipped":0,"folder":"/R/A","cancelled":false,"errors":[]})");
}

// An unknown case id makes every save fail with "Could not save message". The task row is still
// skipped, because the class check comes before the save.
TEST_F(Walk, AThreadWithoutARowFailsEveryMailRowAndKeepsTheFirstTwentyTexts) {
  std::vector<std::uint32_t> nodes;
  for (int i = 0; i < 25; ++i)
    nodes.push_back(builder_.add_message(builder_.mail_root(), mail("m" + std::to_string(i))));
  builder_.add_message(builder_.mail_root(), mail("x", "IPM.Task"));
  const auto run = walk(write(builder_), "no-such-thread");
  const auto& summary = run.summary();
  EXPECT_EQ(summary.failed, 25u);
  EXPECT_EQ(summary.skipped, 1u);
  // failed counts all 25 rows, while only the first twenty texts are kept, in row order.
  ASSERT_EQ(summary.errors.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(summary.errors[i],
              "/R: message node " + std::to_string(nodes[i]) + ": Could not save message");
  }
  EXPECT_EQ(count("SELECT count(*) FROM emails"), 0);
}

TEST_F(Walk, ACancelStopsBeforeTheNextRowAndKeepsWhatWasStored) {
  for (int i = 0; i < 10; ++i)
    builder_.add_message(builder_.mail_root(), mail("m" + std::to_string(i)));
  builder_.add_folder(builder_.mail_root(), "Later");
  // The sink sets cancel once three messages are imported, and the walk sees it before the next
  // row; the "Later" folder is never opened.
  const auto run = walk(write(builder_), testing::kCaseId, [&](const std::string& event) {
    if (json::parse(event)["imported"] == 3) cancel_.store(true);
  });
  const auto& summary = run.summary();
  EXPECT_TRUE(summary.cancelled);
  EXPECT_EQ(summary.imported, 3u);
  EXPECT_EQ(run.events.size(), 4u);  // the folder and three rows; no event for the stop
  EXPECT_EQ(count("SELECT count(*) FROM emails"), 3);
}

// The clock throws during the second save while the lock is held. The exception leaves the walk,
// the database state is marked broken, the first message stays, and no transaction is left open.
TEST_F(Walk, AJobThatThrowsHoldingTheLockLeavesNoTransactionAndBreaksTheLock) {
  for (int i = 0; i < 3; ++i)
    builder_.add_message(builder_.mail_root(), mail("m" + std::to_string(i)));
  int calls = 0;
  const auto path = write(builder_);
  EXPECT_THROW(walk(path, testing::kCaseId, {},
                    [&]() -> std::string {
                      if (++calls == 2) throw std::runtime_error("clock");
                      return "T";
                    }),
               std::runtime_error);
  EXPECT_TRUE(database_->broken());
  {
    auto guard = database_->lock();
    EXPECT_TRUE(sqlite3_get_autocommit(guard.connection()));
    EXPECT_EQ(db::testing::scalar(guard.connection(), "SELECT count(*) FROM emails"), 1);
  }
  // Every later row reports the broken lock in the walk's own words.
  const auto again = walk(path);
  // Every row of the later walk meets the broken lock, so all three fail and nothing is saved.
  EXPECT_EQ(again.summary().failed, 3u);
  for (const auto& text : again.summary().errors) {
    EXPECT_TRUE(text.ends_with(": Database unavailable")) << text;
  }
}

TEST_F(Walk, DamagedArchivesImportWhatCanBeReadWithoutCrashing) {
  const auto inbox = builder_.add_folder(builder_.mail_root(), "Inbox");
  // Thirty messages alternate between the root and Inbox, with bodies that grow, so the damage
  // lands on many different structures.
  for (int i = 0; i < 30; ++i) {
    auto m = mail("m" + std::to_string(i));
    m.body = std::string(100 + 300 * i, 'b');
    m.attachments = {{"f.txt", pst_test::Bytes(50, 'x')}};
    builder_.add_message(i % 2 ? inbox : builder_.mail_root(), m);
  }
  const auto whole = builder_.build();
  std::size_t runs = 0;
  auto import_bytes = [&](const pst_test::Bytes& bytes, const std::string& name) {
    const auto path = dir_.file(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const auto run = walk(path);
    ++runs;
    // Every run must end in either a summary within the bounds or one of the two whole-archive
    // texts.
    if (const auto* s = std::get_if<ArchiveImportSummary>(&run.result)) {
      EXPECT_LE(s->imported + s->duplicates + s->failed + s->skipped, 32u);
      EXPECT_LE(s->errors.size(), kMaxImportErrors);
    } else {
      const auto& text = std::get<std::string>(run.result);
      EXPECT_TRUE(text == kCannotReadPstText || text == kNoMailRootText) << text;
    }
  };
  // Six truncations, from empty up to one byte short of the whole archive.
  for (std::size_t length : {std::size_t{0}, std::size_t{100}, std::size_t{600}, whole.size() / 4,
                             whole.size() / 2, whole.size() - 1}) {
    import_bytes(pst_test::Bytes(whole.begin(), whole.begin() + length), "cut.pst");
  }
  // The fixed seed makes the same 60 damaged copies, each with eight flipped bits, on every run.
  std::mt19937 random(7);
  for (int i = 0; i < 60; ++i) {
    auto damaged = whole;
    for (int k = 0; k < 8; ++k) damaged[random() % damaged.size()] ^= 1u << (random() % 8);
    import_bytes(damaged, "flipped.pst");
  }
  // 6 truncations plus 60 flipped copies.
  EXPECT_EQ(runs, 66u);
}

// What the fault table does to the database around the walk.
enum class Fault {
  kNone,
  kRecipientIdTaken,   // a row already holds the id of the message's second recipient
  kAttachmentIdTaken,  // a row already holds the id of the message's second attachment
  kCommitRefused,      // a deferred foreign key fails the message's COMMIT
  kTransactionOpen,    // the connection is inside a transaction, so BEGIN fails
};

// The BadCell fields damage the middle message's contents row, first recipient cell or first
// attachment cell, either in layout or as a dangling reference.
struct FaultCase {
  std::string text;  // the failed row's error text; empty: the message is stored
  Fault fault = Fault::kNone;
  pst_test::BadCell contents_row = pst_test::BadCell::None;
  pst_test::BadCell first_recipient = pst_test::BadCell::None;
  pst_test::BadCell first_attachment = pst_test::BadCell::None;
  bool folder_named = true;
};

// The e-mail id the import gives the message, or none when its record cannot be read.
std::optional<std::string> email_id_of(const std::filesystem::path& archive, std::uint32_t nid) {
  auto store = pst::open_store(archive);
  if (!store) return std::nullopt;
  auto entry_id = pst::entry_id_for_node((*store)->properties(), pst::NodeId(nid));
  auto message = (*store)->open_message(*entry_id);
  if (!message) return std::nullopt;
  auto record = read_pst_message_record(**message);
  const auto* read = std::get_if<PstMessageRecord>(&record);
  if (!read) return std::nullopt;
  return email_row_id(testing::kCaseId, import_hash(identity_json(*read)));
}

// Three messages of two recipients and two attachments each; the middle one meets the fault.
// Its row fails with the case's text and nothing of it stays, while the messages before and
// after it are stored with all their rows.
TEST_F(Walk, AFailedMessageNamesItsCauseAndLeavesNoRowBehind) {
  using pst_test::BadCell;
  const std::vector<FaultCase> cases = {
      {.text = "Could not save recipients", .fault = Fault::kRecipientIdTaken},
      {.text = "Could not save attachments", .fault = Fault::kAttachmentIdTaken},
      {.text = "Could not commit message", .fault = Fault::kCommitRefused},
      {.text = "Database unavailable", .fault = Fault::kTransactionOpen},
      {.text = "Unreadable message index", .contents_row = BadCell::Layout},
      {.text = "Unreadable item type", .contents_row = BadCell::Dangling},
      {.text = "Unreadable recipients", .first_recipient = BadCell::Layout},
      {.text = "Unreadable recipient", .first_recipient = BadCell::Dangling},
      {.text = "Unreadable attachment metadata", .first_attachment = BadCell::Layout},
      {.text = "Unreadable attachment metadata", .first_attachment = BadCell::Dangling},
      {.folder_named = false},  // the path names it "Unnamed folder"; every message is stored
  };
  // Each message has two recipients and two attachments, so each kept message adds two rows to
  // each child table.
  auto whole = [](const std::string& subject) {
    MessageSpec m = mail(subject);
    m.recipients = {{"Ann", "ann@example.com"}, {"Bob", "bob@example.com", 2}};
    m.attachments = {{"a.txt", pst_test::Bytes(3, 'a')}, {"b.txt", pst_test::Bytes(4, 'b')}};
    return m;
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const FaultCase& c = cases[i];
    SCOPED_TRACE(fmt::format("case {}: {}", i, c.text));
    // Each case starts from its own database, so the row counts below hold per case.
    use_new_database(fmt::format("case{}.sqlite3", i));
    StoreBuilder b(pst_test::Form::Unicode, pst_test::Crypt::Permute, named_root());
    pst_test::FolderSpec folder_spec;
    folder_spec.display_name = c.folder_named;
    const auto inbox = b.add_folder(b.mail_root(), "Inbox", folder_spec);
    const auto before = b.add_message(inbox, whole("before"));
    MessageSpec faulty = whole("faulty");
    faulty.contents_row = c.contents_row;
    faulty.first_recipient = c.first_recipient;
    faulty.first_attachment = c.first_attachment;
    const auto middle = b.add_message(inbox, faulty);
    const auto after = b.add_message(inbox, whole("after"));
    const auto path = write(b, fmt::format("case{}.pst", i));
    // Worked out from the archive before the walk, so it is known even when the middle message is
    // never stored.
    const auto middle_id = email_id_of(path, middle);

    std::int64_t taken_recipients = 0, taken_attachments = 0, other_emails = 0;
    // The holder email owns a child row with the middle message's "-r1" or "-a1" id, so its second
    // insert collides and the whole message is rolled back.
    if (c.fault == Fault::kRecipientIdTaken || c.fault == Fault::kAttachmentIdTaken) {
      ASSERT_TRUE(middle_id);
      exec(
          "INSERT INTO emails(id,estate_id,sender_email,import_hash,imported_at) "
          "VALUES('holder','case-1','h@example.com','holder','t')");
      other_emails = 1;
      if (c.fault == Fault::kRecipientIdTaken) {
        exec("INSERT INTO email_recipients(id,email_id,recipient_type,email_address) VALUES('" +
             *middle_id + "-r1','holder','TO','h@example.com')");
        taken_recipients = 1;
      } else {
        exec("INSERT INTO attachments(id,email_id,filename) VALUES('" + *middle_id +
             "-a1','holder','h.txt')");
        taken_attachments = 1;
      }
    }
    // A deferred foreign key is checked only at COMMIT. The trigger adds a bad estate reference
    // only for the subject "faulty", so only the middle message's commit is refused.
    if (c.fault == Fault::kCommitRefused) {
      exec(
          "CREATE TABLE commit_gate(estate_id TEXT REFERENCES estates(id) DEFERRABLE "
          "INITIALLY DEFERRED)");
      exec(
          "CREATE TRIGGER gate AFTER INSERT ON emails WHEN NEW.subject='faulty' BEGIN "
          "INSERT INTO commit_gate VALUES('no-such-thread'); END");
    }
    // Opens a transaction once the first message is stored and ends it once a row failed.
    auto on_event = [&](const std::string& event) {
      if (c.fault != Fault::kTransactionOpen) return;
      const auto summary = json::parse(event);
      auto guard = database_->lock();
      const bool open = !sqlite3_get_autocommit(guard.connection());
      if (summary["imported"] == 1 && summary["failed"] == 0 && !open) {
        EXPECT_EQ(sqlite3_exec(guard.connection(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
      } else if (summary["failed"] == 1 && open) {
        sqlite3_exec(guard.connection(), "ROLLBACK", nullptr, nullptr, nullptr);
      }
    };
    const auto run = walk(path, testing::kCaseId, on_event);
    const auto& summary = run.summary();

    // An empty text marks the case in which all three messages are stored.
    const bool stored = c.text.empty();
    const std::string folder = c.folder_named ? "/R/Inbox" : "/R/Unnamed folder";
    EXPECT_EQ(summary.folder, folder);
    EXPECT_EQ(summary.imported, stored ? 3u : 2u);
    EXPECT_EQ(summary.failed, stored ? 0u : 1u);
    EXPECT_EQ(summary.duplicates, 0u);
    EXPECT_EQ(summary.skipped, 0u);
    // Exactly one error text, in the form "folder: message node id: cause".
    EXPECT_EQ(summary.errors, stored ? std::vector<std::string>{}
                                     : std::vector<std::string>{fmt::format(
                                           "{}: message node {}: {}", folder, middle, c.text)});

    // The messages on both sides of the fault keep their email row and all four child rows.
    for (const auto nid : {before, after}) {
      const auto id = email_id_of(path, nid);
      ASSERT_TRUE(id);
      EXPECT_EQ(count("SELECT count(*) FROM emails WHERE id='" + *id + "' AND original_filename='" +
                      fmt::format("case{}.pst{}", i, folder) + "'"),
                1);
      EXPECT_EQ(count("SELECT count(*) FROM email_recipients WHERE email_id='" + *id + "'"), 2);
      EXPECT_EQ(count("SELECT count(*) FROM attachments WHERE email_id='" + *id + "'"), 2);
    }
    const std::int64_t kept = stored ? 3 : 2;
    EXPECT_EQ(count("SELECT count(*) FROM emails WHERE subject='faulty'"), stored ? 1 : 0);
    EXPECT_EQ(count("SELECT count(*) FROM emails"), kept + other_emails);
    // Two child rows for each kept message, plus the one the test itself placed for a collision.
    EXPECT_EQ(count("SELECT count(*) FROM email_recipients"), 2 * kept + taken_recipients);
    EXPECT_EQ(count("SELECT count(*) FROM attachments"), 2 * kept + taken_attachments);
    // No child row of the failed message survives; only the test's own collision row carries its
    // id.
    if (middle_id && !stored) {
      // Only the rows the test put there carry the failed message's id.
      const std::string prefix = "'" + *middle_id + "%'";
      EXPECT_EQ(count("SELECT count(*) FROM email_recipients WHERE id LIKE " + prefix +
                      " OR email_id LIKE " + prefix),
                taken_recipients);
      EXPECT_EQ(count("SELECT count(*) FROM attachments WHERE id LIKE " + prefix +
                      " OR email_id LIKE " + prefix),
                taken_attachments);
    }
    auto guard = database_->lock();
    // Every case, including the refused commit, ends with no transaction open.
    EXPECT_TRUE(sqlite3_get_autocommit(guard.connection()));
  }
}

TEST(ArchiveFileName, IsTheLastComponentWithIllFormedBytesReplaced) {
  EXPECT_EQ(archive_file_name("/tmp/backup.pst"), "backup.pst");
  // The lone byte 0xE9 is ill-formed UTF-8 and becomes U+FFFD.
  EXPECT_EQ(archive_file_name("/tmp/caf\xE9.pst"), "caf\xEF\xBF\xBD.pst");
  // Neither the root path nor ".." has a file name, so both give the empty string.
  EXPECT_EQ(archive_file_name("/"), "");
  EXPECT_EQ(archive_file_name("/tmp/.."), "");
}

}  // namespace
}  // namespace quillmarsh::archive
