// Writes the seed corpus of messaging_fuzz into the directory given: small whole stores of
// both forms and all three encodings with nested folders, messages of several classes,
// recipients and attachments (one held in a sub-node), a search update queue and a String8
// folder name. Each seed starts with the harness's mode byte.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/pst_writer/store_writer.h"

using pst_test::Crypt;
using pst_test::Form;

namespace {

void save(const std::filesystem::path& dir, const std::string& name, std::uint8_t mode,
          const std::vector<std::uint8_t>& file) {
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.put(static_cast<char>(mode));
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

std::vector<std::uint8_t> store(Form form, Crypt crypt) {
  pst_test::StoreBuilder b(form, crypt);
  auto inbox = b.add_folder(b.mail_root(), "Inbox");
  pst_test::FolderSpec latin;
  latin.text_type = pst_test::TextType::String8;
  auto archive = b.add_folder(inbox, "Archiv\xC3\xA9", latin);
  pst_test::FolderSpec search;
  search.search_folder = true;
  b.add_folder(b.mail_root(), "Search", search);

  pst_test::MessageSpec note;
  note.subject = "Hello";
  note.body = "Body text";
  note.recipients = {{"Ann", "ann@example.com", 1}, {"Bob", "bob@example.com", 2}};
  note.attachments = {{"a.txt", {'h', 'i'}}, {"big.bin", std::vector<std::uint8_t>(3000, 1)}};
  b.add_message(inbox, note);
  pst_test::MessageSpec meeting;
  meeting.message_class = "IPM.Appointment";
  meeting.subject = "Meeting";
  b.add_message(archive, meeting);
  pst_test::MessageSpec hidden;
  hidden.associated = true;
  hidden.message_class = "IPM.Configuration.Test";
  b.add_message(inbox, hidden);

  std::vector<std::uint8_t> queue(40, 0);
  queue[2] = 4;
  queue[22] = 2;
  b.set_search_update_queue(queue);
  return b.build();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  int n = 0;
  for (Form form : {Form::Unicode, Form::Ansi}) {
    for (Crypt crypt : {Crypt::None, Crypt::Permute, Crypt::Cyclic}) {
      auto file = store(form, crypt);
      std::string name = std::string(form == Form::Unicode ? "unicode" : "ansi") + "-" +
                         std::to_string(static_cast<int>(crypt));
      save(dir, name + "-raw", 0, file);
      save(dir, name + "-repair", 1, file);
      n += 2;
    }
  }
  std::printf("%d seeds\n", n);
  return 0;
}
