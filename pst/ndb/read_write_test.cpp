#include "pst/ndb/read_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "pst/ndb/data_tree.h"
#include "pst/ndb/sub_node.h"
#include "tests/support/pst_writer/pst_writer.h"

namespace pst {
namespace {

using pst_test::Crypt;
using pst_test::Form;
using pst_test::PstWriter;

std::vector<std::uint8_t> small_file(Form form, Crypt crypt = Crypt::None) {
  PstWriter w(form, crypt);
  std::vector<std::uint8_t> data(100, 0xAB);
  w.add_node(0x21, w.add_data_block(data));
  return w.build();
}

void patch(std::vector<std::uint8_t>& f, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) f[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::string header_error(PstFormat format, std::vector<std::uint8_t> bytes) {
  PstReader reader = PstReader::from_bytes(std::move(bytes));
  auto header = read_header(format, reader);
  return header ? "ok" : header.error().text();
}

std::string open_error(std::vector<std::uint8_t> bytes) {
  auto file = PstFile::open_bytes(std::move(bytes));
  return file ? "ok" : file.error().text();
}

struct HeaderCase {
  const char* name;
  std::size_t offset;
  int width;
  std::uint64_t value;
  bool reseal;  // recompute the header CRCs after the change
  const char* error;
};

TEST(ReadHeader, UnicodeChecksRefuseEachBadFieldWithItsText) {
  const HeaderCase cases[] = {
      {"dwMagic", 0, 4, 0x4E444220, false, "Invalid HEADER dwMagic: 0x4E444220"},
      {"dwCRCPartial", 4, 4, 0x1234, false, "Invalid HEADER dwCRCPartial: 0x00001234"},
      {"wMagicClient", 8, 2, 0x4D54, true, "Invalid HEADER wMagicClient: 0x4D54"},
      {"wVer 14", 10, 2, 14, true, "ANSI PST version: 0x000F"},
      {"wVer 15", 10, 2, 15, true, "ANSI PST version: 0x000F"},
      {"wVer 36 (4 KiB pages)", 10, 2, 36, true, "Invalid HEADER wVer: 0x0024"},
      {"dwCRCFull", 524, 4, 0x77, false, "Invalid HEADER dwCRCFull: 0x00000077"},
      {"wVerClient", 12, 2, 20, true, "Invalid HEADER wVerClient: 0x0014"},
      {"bPlatformCreate", 14, 1, 2, true, "Invalid HEADER bPlatformCreate: 0x02"},
      {"bPlatformAccess", 15, 1, 0, true, "Invalid HEADER bPlatformAccess: 0x00"},
      {"dwAlign", 252, 4, 1, true, "Invalid HEADER dwAlign: 0x00000001"},
      {"bSentinel", 512, 1, 0x7F, true, "Invalid HEADER bSentinel: 0x7F"},
      {"bCryptMethod", 513, 1, 3, true, "Invalid HEADER bCryptMethod: 0x03"},
      {"rgbReserved", 514, 2, 0x100, true, "Invalid HEADER rgbReserved: 0x0100"},
  };
  for (const auto& c : cases) {
    auto bytes = small_file(Form::Unicode);
    patch(bytes, c.offset, c.value, c.width);
    if (c.reseal) PstWriter::seal_header(bytes, Form::Unicode);
    EXPECT_EQ(header_error(PstFormat::Unicode, bytes), c.error) << c.name;
  }
}

TEST(ReadHeader, AnsiChecksRefuseEachBadFieldWithItsText) {
  const HeaderCase cases[] = {
      {"dwMagic", 0, 4, 0x12345678, false, "Invalid HEADER dwMagic: 0x12345678"},
      {"dwCRCPartial", 4, 4, 0xFFFFFFFF, false, "Invalid HEADER dwCRCPartial: 0xFFFFFFFF"},
      {"wMagicClient", 8, 2, 0, true, "Invalid HEADER wMagicClient: 0x0000"},
      {"wVer 23", 10, 2, 23, true, "Unicode PST version: 0x0017"},
      {"wVer 36", 10, 2, 36, true, "Invalid HEADER wVer: 0x0024"},
      {"wVerClient", 12, 2, 18, true, "Invalid HEADER wVerClient: 0x0012"},
      {"bPlatformCreate", 14, 1, 0, true, "Invalid HEADER bPlatformCreate: 0x00"},
      {"bPlatformAccess", 15, 1, 3, true, "Invalid HEADER bPlatformAccess: 0x03"},
      {"bSentinel", 460, 1, 0, true, "Invalid HEADER bSentinel: 0x00"},
      {"bCryptMethod", 461, 1, 3, true, "Invalid HEADER bCryptMethod: 0x03"},
      {"rgbReserved", 462, 2, 1, true, "Invalid HEADER rgbReserved: 0x0001"},
      {"ullReserved", 464, 8, 1ull << 60, true,
       "Invalid HEADER rgbReserved, ullReserved, dwReserved"},
      {"dwReserved", 472, 4, 1, true, "Invalid HEADER rgbReserved, ullReserved, dwReserved"},
  };
  for (const auto& c : cases) {
    auto bytes = small_file(Form::Ansi);
    patch(bytes, c.offset, c.value, c.width);
    if (c.reseal) PstWriter::seal_header(bytes, Form::Ansi);
    EXPECT_EQ(header_error(PstFormat::Ansi, bytes), c.error) << c.name;
    // Every ANSI fault surfaces unchanged through open: the Unicode attempt's error is dropped.
    EXPECT_EQ(open_error(bytes), c.error) << c.name;
  }
}

struct OrderCase {
  const char* name;
  std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // offset, new value
  bool reseal;
  const char* error;  // the earlier of the two faults
  std::vector<std::pair<std::size_t, std::uint8_t>> after_seal = {};
};

TEST(ReadHeader, ReportsTheFirstFaultInCheckOrder) {
  const std::pair<Form, std::vector<OrderCase>> forms[] = {
      {Form::Unicode,
       {
           {"dwMagic before dwCRCPartial",
            {{0, 'X'}, {4, 1}},
            false,
            "Invalid HEADER dwMagic: 0x4E444258"},
           {"dwCRCPartial before wMagicClient",
            {{4, 1}, {8, 0}},
            false,
            "Invalid HEADER dwCRCPartial: 0x"},
           {"wVer before dwCRCFull", {{10, 14}}, true, "ANSI PST version: 0x000F", {{524, 0}}},
           {"dwCRCFull before wVerClient",
            {{12, 20}},
            true,
            "Invalid HEADER dwCRCFull: 0x",
            {{524, 0}}},
           {"wVerClient before bPlatformCreate",
            {{12, 20}, {14, 0}},
            true,
            "Invalid HEADER wVerClient: 0x0014"},
           {"bPlatformAccess before dwAlign",
            {{15, 0}, {252, 1}},
            true,
            "Invalid HEADER bPlatformAccess: 0x00"},
           {"dwAlign before bSentinel",
            {{252, 1}, {512, 0}},
            true,
            "Invalid HEADER dwAlign: 0x00000001"},
           {"bSentinel before bCryptMethod",
            {{512, 0}, {513, 9}},
            true,
            "Invalid HEADER bSentinel: 0x00"},
           {"bCryptMethod before rgbReserved",
            {{513, 9}, {514, 1}},
            true,
            "Invalid HEADER bCryptMethod: 0x09"},
       }},
      {Form::Ansi,
       {
           {"wVer before wVerClient", {{10, 23}, {12, 0}}, true, "Unicode PST version: 0x0017"},
           {"bPlatformCreate before bPlatformAccess",
            {{14, 0}, {15, 0}},
            true,
            "Invalid HEADER bPlatformCreate: 0x00"},
           {"rgbReserved before ullReserved",
            {{462, 1}, {464, 1}},
            true,
            "Invalid HEADER rgbReserved: 0x0001"},
       }},
  };
  for (const auto& [form, cases] : forms) {
    PstFormat format = form == Form::Unicode ? PstFormat::Unicode : PstFormat::Ansi;
    for (const auto& c : cases) {
      auto bytes = small_file(form);
      for (auto [at, v] : c.bytes) bytes[at] = v;
      if (c.reseal) PstWriter::seal_header(bytes, form);
      for (auto [at, v] : c.after_seal) bytes[at] = v;
      std::string got = header_error(format, bytes);
      EXPECT_EQ(got.substr(0, std::string(c.error).size()), c.error) << c.name;
    }
  }
}

TEST(ReadHeader, KeepsTheFieldsAndTheRoot) {
  for (Form form : {Form::Unicode, Form::Ansi}) {
    PstWriter w(form, Crypt::Cyclic);
    w.add_node(0x21, w.add_data_block(std::vector<std::uint8_t>(10, 1)));
    auto bytes = w.build();
    PstFormat format = form == Form::Unicode ? PstFormat::Unicode : PstFormat::Ansi;
    PstReader reader = PstReader::from_bytes(bytes);
    auto h = read_header(format, reader);
    ASSERT_TRUE(h) << h.error().text();
    EXPECT_EQ(h->crypt_method, NdbCryptMethod::Cyclic);
    EXPECT_EQ(h->unique, 0x5EED1234u);
    EXPECT_EQ(h->root.file_eof_index, bytes.size());
    EXPECT_EQ(h->root.node_btree.index, w.node_btree_root());
    EXPECT_EQ(h->root.block_btree.index, w.block_btree_root());
    EXPECT_EQ(h->root.amap_valid, 2);
    EXPECT_EQ(h->free_map[0], 0xFF);
  }
}

TEST(OpenFile, EachFormOpensInItsOwnAttempt) {
  auto unicode = PstFile::open_bytes(small_file(Form::Unicode));
  ASSERT_TRUE(unicode) << unicode.error().text();
  EXPECT_EQ((*unicode)->format(), PstFormat::Unicode);
  for (std::uint16_t version : {14, 15}) {
    auto bytes = small_file(Form::Ansi);
    patch(bytes, 10, version, 2);
    PstWriter::seal_header(bytes, Form::Ansi);
    auto ansi = PstFile::open_bytes(bytes);
    ASSERT_TRUE(ansi) << ansi.error().text();
    EXPECT_EQ((*ansi)->format(), PstFormat::Ansi);
    EXPECT_EQ((*ansi)->header().version, version);
  }
}

TEST(OpenFile, ReportsTheAnsiAttemptsErrorWhenBothFail) {
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* error;
  };
  const Case cases[] = {
      {"not a PST", [](auto& f) { patch(f, 0, 0x4B50'0403, 4); },
       "Invalid HEADER dwMagic: 0x4B500403"},
      // The Unicode attempt refuses the bad full CRC; the ANSI attempt then sees wVer 23.
      {"damaged dwCRCFull", [](auto& f) { f[500] ^= 1; }, "Unicode PST version: 0x0017"},
      {"Unicode bCryptMethod 3",
       [](auto& f) {
         f[513] = 3;
         PstWriter::seal_header(f, Form::Unicode);
       },
       "Unicode PST version: 0x0017"},
      {"4 KiB pages",
       [](auto& f) {
         patch(f, 10, 36, 2);
         PstWriter::seal_header(f, Form::Unicode);
       },
       "Invalid HEADER wVer: 0x0024"},
  };
  for (const auto& c : cases) {
    auto bytes = small_file(Form::Unicode);
    c.damage(bytes);
    auto file = PstFile::open_bytes(bytes);
    ASSERT_FALSE(file) << c.name;
    EXPECT_EQ(file.error().text(), c.error) << c.name;
    EXPECT_EQ(file.error().kind(), IoErrorKind::InvalidData) << c.name;
  }
}

TEST(OpenFile, ShortFileFailsToFillTheBuffer) {
  for (Form form : {Form::Unicode, Form::Ansi}) {
    for (std::size_t size : {0, 3, 100, 478, 511}) {
      auto bytes = small_file(form);
      bytes.resize(size);
      auto file = PstFile::open_bytes(bytes);
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error().kind(), IoErrorKind::UnexpectedEof) << size;
      EXPECT_EQ(file.error().text(), "failed to fill whole buffer") << size;
    }
  }
}

TEST(OpenFile, FileEndingBeforeTheDensityListStillOpens) {
  auto bytes = small_file(Form::Ansi);
  bytes.resize(600);
  auto file = PstFile::open_bytes(bytes);
  ASSERT_TRUE(file) << file.error().text();
  ASSERT_FALSE((*file)->density_list());
  EXPECT_EQ((*file)->density_list().error().text(), "failed to fill whole buffer");
}

TEST(OpenFile, UnknownAllocationMapStateIsReadAsNotValid) {
  auto bytes = small_file(Form::Unicode);
  bytes[248] = 5;  // ROOT fAMapValid
  PstWriter::seal_header(bytes, Form::Unicode);
  auto file = PstFile::open_bytes(bytes);
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_EQ((*file)->header().root.amap_valid, 0);
}

TEST(OpenFile, DamagedDensityListIsKeptAndTheFileStillOpens) {
  struct Case {
    Form form;
    std::function<void(std::vector<std::uint8_t>&, Form)> damage;
    const char* error;  // nullptr: the list is read
  };
  constexpr std::size_t kList = 0x4200;
  auto reseal = [](std::vector<std::uint8_t>& f, Form form) {
    PstWriter::seal_page(f, form, kList);
  };
  const Case cases[] = {
      {Form::Unicode, [](auto& f, Form) { f[kList + 20] ^= 0xFF; }, nullptr},  // bad CRC, below
      {Form::Unicode,
       [&](auto& f, Form form) {
         f[kList + 496] = 0x81, f[kList + 497] = 0x81;
         reseal(f, form);
       },
       "Invalid PAGETRAILER ptype: NodeBTree"},
      {Form::Ansi,
       [&](auto& f, Form form) {
         f[kList + 500] = 0x86, f[kList + 501] = 0x85;
         reseal(f, form);
       },
       "Mismatch between PAGETRAILER ptype and ptypeRepeat: (0x86, 0x85)"},
      {Form::Unicode,
       [&](auto& f, Form form) {
         f[kList + 2] = 1;
         reseal(f, form);
       },
       "Invalid DLISTPAGE rgPadding"},
      {Form::Ansi,
       [&](auto& f, Form form) {
         f[kList + 490] = 1;
         reseal(f, form);
       },
       "Invalid DLISTPAGE rgPadding"},
      {Form::Unicode, [&](auto& f, Form form) { f[kList + 1] = 119, reseal(f, form); }, "ok"},
      {Form::Unicode, [&](auto& f, Form form) { f[kList + 1] = 120, reseal(f, form); },
       "Invalid DLISTPAGE cbEntDList: 0x78"},
      {Form::Ansi, [&](auto& f, Form form) { f[kList + 1] = 120, reseal(f, form); }, "ok"},
      {Form::Ansi, [&](auto& f, Form form) { f[kList + 1] = 121, reseal(f, form); },
       "Invalid DLISTPAGE cbEntDList: 0x79"},
  };
  for (const auto& c : cases) {
    auto bytes = small_file(c.form);
    c.damage(bytes, c.form);
    auto file = PstFile::open_bytes(bytes);
    ASSERT_TRUE(file) << file.error().text();
    const auto& list = (*file)->density_list();
    if (c.error == nullptr) {
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error().text().rfind("Invalid PAGETRAILER dwCRC: 0x", 0), 0u);
    } else if (std::string(c.error) == "ok") {
      ASSERT_TRUE(list) << list.error().text();
      EXPECT_EQ(list->entries.size(), std::size_t{bytes[kList + 1]});
    } else {
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error().text(), c.error);
    }
  }
}

TEST(OpenFile, ReadsTheDensityList) {
  auto file = PstFile::open_bytes(small_file(Form::Ansi));
  ASSERT_TRUE(file);
  ASSERT_TRUE((*file)->density_list());
  EXPECT_TRUE((*file)->density_list()->backfill_complete);
  EXPECT_EQ((*file)->density_list()->entries, std::vector<std::uint32_t>{1});
  EXPECT_EQ((*file)->density_list()->trailer.type, PageType::DensityList);
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/pst-ndb-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

using OpenPath = TempDir;

TEST_F(OpenPath, MissingFileIsNotFound) {
  auto file = PstFile::open(dir_ / "absent.pst");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), IoErrorKind::NotFound);
  // Neither handle creates the file.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "absent.pst"));
}

// The import only reads: a whole walk over every node must leave the archive's bytes and its
// modification time as they were.
TEST_F(OpenPath, FullReadLeavesTheArchiveUnchanged) {
  for (Form form : {Form::Unicode, Form::Ansi}) {
    PstWriter w(form, Crypt::Permute);
    w.set_btree_fanout(4, 4);
    std::vector<std::uint8_t> big(30000, 7);
    for (std::uint32_t i = 1; i <= 30; ++i) {
      std::uint64_t sub = w.add_sub_node_tree({{0x692, w.add_data_tree(big)}});
      w.add_node(i << 5 | 4, w.add_data_tree(std::vector<std::uint8_t>(i * 300, 3)), sub);
    }
    std::filesystem::path path = dir_ / "archive.pst";
    w.write(path);
    struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> before((std::istreambuf_iterator<char>(in)), {});
    in.close();

    {
      auto file = PstFile::open(path);
      ASSERT_TRUE(file) << file.error().text();
      EXPECT_TRUE((*file)->has_write_handle());
      auto guard = (*file)->lock();
      ASSERT_TRUE(guard);
      auto nodes = guard->read_node_btree_root();
      auto blocks = guard->read_block_btree_root();
      ASSERT_TRUE(nodes && blocks);
      BlockAccess access = guard->block_access(*blocks);
      for (std::uint32_t i = 1; i <= 30; ++i) {
        auto entry = find_node_btree_entry(guard->format(), *nodes, guard->reader(),
                                           NodeId(i << 5 | 4), guard->node_page_cache());
        ASSERT_TRUE(entry) << entry.error().text();
        auto data = read_data_tree(access, entry->data);
        ASSERT_TRUE(data) << data.error().text();
        auto sub_entry = access.find(*entry->sub_node);
        ASSERT_TRUE(sub_entry);
        auto sub = read_sub_node_block(guard->format(), guard->reader(), *sub_entry);
        ASSERT_TRUE(sub) << sub.error().text();
        auto found = find_sub_node(*sub, access, NodeId(0x692));
        ASSERT_TRUE(found) << found.error().text();
        ASSERT_TRUE(read_data_tree(access, *found));
      }
    }

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    std::ifstream again(path, std::ios::binary);
    std::vector<char> after((std::istreambuf_iterator<char>(again)), {});
    EXPECT_EQ(before, after);
  }
}

TEST_F(OpenPath, SpecialFilesAreRefusedWithoutWaiting) {
  std::filesystem::path fifo = dir_ / "pipe.pst";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto file = PstFile::open(fifo);  // would block forever if the open waited for a writer
  ASSERT_FALSE(file);
  auto folder = PstFile::open(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), IoErrorKind::Other);
}

TEST_F(OpenPath, ArchiveThatCannotBeWrittenStillOpens) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  std::filesystem::path path = dir_ / "read-only.pst";
  PstWriter w(Form::Unicode);
  w.add_node(0x21, w.add_data_block(std::vector<std::uint8_t>(5, 1)));
  w.write(path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  auto file = PstFile::open(path);
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_FALSE((*file)->has_write_handle());
}

TEST(FileLock, NestedTakeFailsInsteadOfDeadlocking) {
  auto file = PstFile::open_bytes(small_file(Form::Unicode));
  ASSERT_TRUE(file);
  auto first = (*file)->lock();
  ASSERT_TRUE(first);
  auto second = (*file)->lock();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), FileLockError::Nested);
}

TEST(FileLock, ReleasedLockCanBeTakenAgain) {
  auto file = PstFile::open_bytes(small_file(Form::Unicode));
  ASSERT_TRUE(file);
  { ASSERT_TRUE((*file)->lock()); }
  EXPECT_TRUE((*file)->lock());
}

TEST(FileLock, AbnormalEndWhileHoldingItPoisonsTheLockForGood) {
  auto file = PstFile::open_bytes(small_file(Form::Unicode));
  ASSERT_TRUE(file);
  try {
    auto guard = (*file)->lock();
    ASSERT_TRUE(guard);
    throw std::runtime_error("reader died half way");
  } catch (const std::runtime_error&) {
  }
  for (int i = 0; i < 2; ++i) {
    auto again = (*file)->lock();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), FileLockError::Poisoned);
  }
}

TEST(FileLock, AnotherThreadWaitsForTheHolder) {
  auto file = PstFile::open_bytes(small_file(Form::Unicode));
  ASSERT_TRUE(file);
  std::atomic<bool> taken{false};
  std::thread other;
  {
    auto guard = (*file)->lock();
    ASSERT_TRUE(guard);
    other = std::thread([&] {
      auto g = (*file)->lock();
      taken = g.ok();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(taken);
  }
  other.join();
  EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace pst
