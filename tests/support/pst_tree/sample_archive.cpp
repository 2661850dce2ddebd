// pst_sample_archive PATH [ansi]: writes a small generated archive with nested folders,
// messages, recipients and attachments, for trying pst_tree without a real archive.
#include <cstdio>
#include <string>

#include "tests/support/pst_writer/store_writer.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH [ansi]\n", argv[0]);
    return 64;
  }
  const bool ansi = argc > 2 && std::string(argv[2]) == "ansi";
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
  b.write(argv[1]);
  return 0;
}
