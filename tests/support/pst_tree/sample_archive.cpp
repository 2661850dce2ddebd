// pst_sample_archive PATH [unicode|ansi] [--bulk N]: writes a small generated archive with nested
// folders, messages, recipients and attachments, for trying pst_tree without a real archive.
// --bulk adds N more e-mails in folders "Bulk 1", "Bulk 2", ... under a folder "Bulk", for
// imports long enough to be stopped.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/pst_writer/store_writer.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH [unicode|ansi] [--bulk N]\n", argv[0]);
    return 64;
  }
  bool ansi = false;
  long bulk = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "ansi" || arg == "unicode") {
      ansi = arg == "ansi";
    } else if (arg == "--bulk" && i + 1 < argc) {
      bulk = std::strtol(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: %s PATH [unicode|ansi] [--bulk N]\n", argv[0]);
      return 64;
    }
  }
  pst_test::StoreBuilder b(ansi ? pst_test::Form::Ansi : pst_test::Form::Unicode,
                           pst_test::Crypt::Permute);
  auto inbox = b.add_folder(b.mail_root(), "Inbox");
  auto projects = b.add_folder(inbox, "Projects");
  b.add_folder(b.mail_root(), "Sent Items");
  for (int i = 0; i < 5; ++i) {
    pst_test::MessageSpec m;
    m.subject = "Status report " + std::to_string(i);
    m.recipients = {{"Ann", "ann@example.com"}};
    if (i % 2 == 0) m.attachments = {{"notes.txt", {'o', 'k'}}};
    b.add_message(i < 3 ? inbox : projects, m);
  }
  pst_test::MessageSpec meeting;
  meeting.message_class = "IPM.Appointment";
  meeting.subject = "Planning";
  b.add_message(projects, meeting);
  // The writer keeps a folder's contents table in one data block, which holds a few hundred rows.
  constexpr long kBulkFolderSize = 100;
  const auto bulk_root = bulk > 0 ? b.add_folder(b.mail_root(), "Bulk") : 0;
  for (long first = 0; first < bulk; first += kBulkFolderSize) {
    auto folder = b.add_folder(bulk_root, "Bulk " + std::to_string(first / kBulkFolderSize + 1));
    for (long i = first; i < bulk && i < first + kBulkFolderSize; ++i) {
      pst_test::MessageSpec m;
      m.subject = "Bulk message " + std::to_string(i);
      m.recipients = {{"Bo", "bo@example.com"}};
      b.add_message(folder, m);
    }
  }
  b.write(argv[1]);
  return 0;
}
