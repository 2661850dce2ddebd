// pst_fixture OUT.pst [--messages N] [--folders F] [--non-mail K] [--body-bytes B]
//                     [--crypt none|permute|cyclic] [--ansi] [--subject-prefix TEXT]
//
// Writes a generated archive for tests that need one at run time (the end-to-end suite drops
// these on the real window). The mail root "Top of Personal Folders" holds F folders: "Inbox",
// "Sent Items", then "Folder 3", "Folder 4"... Message i (from 0) goes to folder i mod F and
// is an e-mail with the subject "{prefix} {i:05}", the body "Body of message {i:05}." padded
// with 'x' to B characters, a sender, 1 to 3 recipients, every fourth one an attachment, and
// a delivery time of 2024-01-01 00:00 UTC plus i minutes. K appointments (not e-mail) follow
// in the first folder; a folder holds at most 1000 items. Bodies of fewer than 1250
// characters stay inside the message's own block, so flipping a byte of one body damages
// exactly that message.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/pst_writer/store_writer.h"

namespace {

// 2024-01-01T00:00:00Z as a FILETIME (100 ns units since 1601), and one minute of them.
constexpr std::uint64_t kFirstDelivery = 133485408000000000ULL;
constexpr std::uint64_t kMinute = 60ULL * 10'000'000ULL;
constexpr long kMostPerFolder = 1000;

struct Options {
  std::string out;
  long messages = 10;
  long folders = 1;
  long non_mail = 0;
  long body_bytes = 200;
  pst_test::Crypt crypt = pst_test::Crypt::Permute;
  pst_test::Form form = pst_test::Form::Unicode;
  std::string subject_prefix = "Fixture message";
};

[[noreturn]] void usage(const char* program, const char* problem) {
  std::fprintf(stderr,
               "%s\nusage: %s OUT.pst [--messages N] [--folders F] [--non-mail K] "
               "[--body-bytes B] [--crypt none|permute|cyclic] [--ansi] [--subject-prefix TEXT]\n",
               problem, program);
  std::exit(64);
}

long count_of(const char* program, std::string_view text, long least) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < least) {
    usage(program, "a count is not a number in range");
  }
  return value;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) usage(argv[0], "an option lacks its value");
      return argv[++i];
    };
    if (arg == "--messages") {
      o.messages = count_of(argv[0], value(), 0);
    } else if (arg == "--folders") {
      o.folders = count_of(argv[0], value(), 1);
    } else if (arg == "--non-mail") {
      o.non_mail = count_of(argv[0], value(), 0);
    } else if (arg == "--body-bytes") {
      o.body_bytes = count_of(argv[0], value(), 0);
    } else if (arg == "--crypt") {
      const auto name = value();
      if (name == "none") {
        o.crypt = pst_test::Crypt::None;
      } else if (name == "permute") {
        o.crypt = pst_test::Crypt::Permute;
      } else if (name == "cyclic") {
        o.crypt = pst_test::Crypt::Cyclic;
      } else {
        usage(argv[0], "unknown encoding");
      }
    } else if (arg == "--ansi") {
      o.form = pst_test::Form::Ansi;
    } else if (arg == "--subject-prefix") {
      o.subject_prefix = value();
    } else if (o.out.empty() && !arg.starts_with("--")) {
      o.out = arg;
    } else {
      usage(argv[0], "unknown argument");
    }
  }
  if (o.out.empty()) usage(argv[0], "no output file");
  // The writer keeps a contents table's row index in one heap item.
  if ((o.messages + o.folders - 1) / o.folders + o.non_mail > kMostPerFolder) {
    usage(argv[0], "more than 1000 items in one folder; give more folders");
  }
  return o;
}

std::string numbered(long i) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%05ld", i);
  return digits;
}

std::string folder_name(long k) {
  if (k == 0) return "Inbox";
  if (k == 1) return "Sent Items";
  return "Folder " + std::to_string(k + 1);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  pst_test::StoreBuilder b(o.form, o.crypt);
  std::vector<std::uint32_t> folders;
  for (long k = 0; k < o.folders; ++k)
    folders.push_back(b.add_folder(b.mail_root(), folder_name(k)));

  for (long i = 0; i < o.messages; ++i) {
    pst_test::MessageSpec m;
    m.subject = o.subject_prefix + " " + numbered(i);
    m.body = "Body of message " + numbered(i) + ".";
    if (static_cast<long>(m.body.size()) < o.body_bytes) {
      m.body.append(static_cast<std::size_t>(o.body_bytes) - m.body.size(), 'x');
    }
    m.sender_name = "Sender " + std::to_string(i % 5);
    m.sender_email = "sender" + std::to_string(i % 5) + "@example.com";
    m.delivery_time = kFirstDelivery + static_cast<std::uint64_t>(i) * kMinute;
    for (long r = 0; r <= i % 3; ++r) {
      const auto who = std::to_string((i + r) % 7);
      m.recipients.push_back({"Recipient " + who, "recipient" + who + "@example.com"});
    }
    if (i % 4 == 0) {
      pst_test::AttachmentSpec notes;
      notes.filename = "notes-" + numbered(i) + ".txt";
      notes.data = {'o', 'k'};
      m.attachments.push_back(std::move(notes));
    }
    b.add_message(folders[static_cast<std::size_t>(i % o.folders)], m);
  }
  for (long i = 0; i < o.non_mail; ++i) {
    pst_test::MessageSpec meeting;
    meeting.message_class = "IPM.Appointment";
    meeting.subject = "Meeting " + numbered(i);
    b.add_message(folders.front(), meeting);
  }

  try {
    b.write(o.out);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  return 0;
}
