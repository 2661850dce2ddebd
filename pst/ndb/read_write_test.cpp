/*
 * Tests the header and density-list readers, the open attempts and the file lock against archives
 * built by the test PstWriter, in memory or in a temporary directory. Most cases start from a
 * small valid file, overwrite bytes at the offsets the format gives, and compare the exact error
 * text. Where a change must get past the CRCs, the test reseals with seal_header or seal_page.
 * Open tests use open_bytes unless real descriptors matter. The lock tests cover nesting, release,
 * poisoning and waiting across threads.
 */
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

// A valid archive holding one node, 0x21, over a 100-byte data block; each test damages its own
// fresh copy.
std::vector<std::uint8_t> small_file(Form form, Crypt crypt = Crypt::None) {
  PstWriter w(form, crypt);
  std::vector<std::uint8_t> data(100, 0xAB);
  w.add_node(0x21, w.add_data_block(data));
  return w.build();
}

// Writes value little-endian over width bytes starting at at; for example, value 0x100 with width
// 2 gives the bytes 00 01.
void patch(std::vector<std::uint8_t>& f, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) f[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Reads only the header of the given form, without the open attempts, so that form's own error
// shows.
std::string header_error(PstFormat format, std::vector<std::uint8_t> bytes) {
  PstReader reader = PstReader::from_bytes(std::move(bytes));
  auto header = read_header(format, reader);
  return header ? "ok" : header.error().text();
}

// Goes through both open attempts; the text is the error the last attempt gave.
std::string open_error(std::vector<std::uint8_t> bytes) {
  auto file = PstFile::open_bytes(std::move(bytes));
  return file ? "ok" : file.error().text();
}

// One field overwritten, and the exact error text it must produce.
struct HeaderCase {
  const char* name;
  std::size_t offset;
  int width;
  std::uint64_t value;
  bool reseal;  // recompute the header CRCs after the change
  const char* error;
};

TEST(ReadHeader, UnicodeChecksRefuseEachBadFieldWithItsText) {
  // reseal is false for dwMagic and the two CRC fields: the magic is checked before any CRC, and a
  // patched CRC must stay wrong. Both wVer 14 and 15 report 0x000F because the reader always names
  // 15. Offset 512 follows the two 128-byte maps that start at 256.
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
    // A fresh file for each case, so only that case's change is present.
    auto bytes = small_file(Form::Unicode);
    patch(bytes, c.offset, c.value, c.width);
    if (c.reseal) PstWriter::seal_header(bytes, Form::Unicode);
    EXPECT_EQ(header_error(PstFormat::Unicode, bytes), c.error) << c.name;
  }
}

TEST(ReadHeader, AnsiChecksRefuseEachBadFieldWithItsText) {
  // The ANSI ROOT is 40 bytes, so the maps start at 204 and the sentinel group at 460; 464 and 472
  // hold ullReserved and dwReserved.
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

// Two faults at once; the one the reader checks first must win.
struct OrderCase {
  const char* name;
  std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // offset, new value
  bool reseal;
  const char* error;  // the earlier of the two faults
  // These bytes are set after resealing, to break a CRC that seal_header has just fixed.
  std::vector<std::pair<std::size_t, std::uint8_t>> after_seal = {};
};

TEST(ReadHeader, ReportsTheFirstFaultInCheckOrder) {
  // Writing 'X' at offset 0 replaces only the magic's low byte, giving 0x4E444258. Zeroing byte
  // 524 after sealing breaks dwCRCFull: with wVer 14 the version error still wins, and with only
  // wVerClient changed the CRC error does.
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
      // Only a prefix is compared, because the CRC values in the text depend on the bytes.
      EXPECT_EQ(got.substr(0, std::string(c.error).size()), c.error) << c.name;
    }
  }
}

TEST(ReadHeader, KeepsTheFieldsAndTheRoot) {
  for (Form form : {Form::Unicode, Form::Ansi}) {
    // Cyclic is used so that a non-default bCryptMethod is read back; unique, amap_valid and
    // free_map[0] are compared with the writer's fixed values.
    PstWriter w(form, Crypt::Cyclic);
    w.add_node(0x21, w.add_data_block(std::vector<std::uint8_t>(10, 1)));
    auto bytes = w.build();
    PstFormat format = form == Form::Unicode ? PstFormat::Unicode : PstFormat::Ansi;
    PstReader reader = PstReader::from_bytes(bytes);
    auto h = read_header(format, reader);
    ASSERT_TRUE(h) << h.error().text();
    EXPECT_EQ(h->crypt_method, NdbCryptMethod::Cyclic);
    EXPECT_EQ(h->unique, 0x5EED1234u);
    // ibFileEof must equal the length of the built file.
    EXPECT_EQ(h->root.file_eof_index, bytes.size());
    EXPECT_EQ(h->root.node_btree.index, w.node_btree_root());
    EXPECT_EQ(h->root.block_btree.index, w.block_btree_root());
    EXPECT_EQ(h->root.amap_valid, 2);
    EXPECT_EQ(h->free_map[0], 0xFF);
  }
}

// Every kept field gets a value of its own at the offset the file format gives it, written
// here rather than by the fixture writer, so a field read from the wrong place (or two fields
// swapped) shows even where the writer would make the same mistake.
struct FieldCase {
  const char* name;
  std::size_t offset;
  int width;
  std::uint64_t value;
  // Returns the field widened to 64 bits, so one table can serve fields of every width.
  std::uint64_t (*get)(const PstHeader&);
};

// The little-endian value of the first n bytes, matching how patch writes them.
std::uint64_t first_bytes(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

TEST(ReadHeader, ReadsEveryKeptFieldFromItsOwnOffset) {
  // Lambdas whose field is narrower need -> std::uint64_t to match FieldCase's function pointer
  // exactly; 64-bit fields deduce it on their own. fAMapValid uses 1, because values above 2 would
  // be read back as 0.
  const FieldCase unicode[] = {
      {"dwReserved1", 16, 4, 0xA1A2A3A4,
       [](const PstHeader& h) -> std::uint64_t { return h.reserved1; }},
      {"dwReserved2", 20, 4, 0xB1B2B3B4,
       [](const PstHeader& h) -> std::uint64_t { return h.reserved2; }},
      {"bidUnused", 24, 8, 0x0102030405060708, [](const PstHeader& h) { return h.unused_block; }},
      {"bidNextP", 32, 8, 0x1112131415161718, [](const PstHeader& h) { return h.next_page; }},
      {"dwUnique", 40, 4, 0xC1C2C3C4, [](const PstHeader& h) -> std::uint64_t { return h.unique; }},
      {"rgnid[0]", 44, 4, 0xD1D2D3D4,
       [](const PstHeader& h) -> std::uint64_t { return h.nids[0]; }},
      {"rgnid[31]", 168, 4, 0xE1E2E3E4,
       [](const PstHeader& h) -> std::uint64_t { return h.nids[31]; }},
      {"qwUnused", 172, 8, 0x2122232425262728, [](const PstHeader& h) { return h.unused_qword; }},
      {"ROOT dwReserved", 180, 4, 0xF1F2F3F4,
       [](const PstHeader& h) -> std::uint64_t { return h.root.reserved; }},
      {"ROOT ibFileEof", 184, 8, 0x3132333435363738,
       [](const PstHeader& h) { return h.root.file_eof_index; }},
      {"ROOT ibAMapLast", 192, 8, 0x4142434445464748,
       [](const PstHeader& h) { return h.root.last_amap_index; }},
      {"ROOT cbAMapFree", 200, 8, 0x5152535455565758,
       [](const PstHeader& h) { return h.root.amap_free; }},
      {"ROOT cbPMapFree", 208, 8, 0x6162636465666768,
       [](const PstHeader& h) { return h.root.pmap_free; }},
      {"ROOT BREFNBT bid", 216, 8, 0x7172737475767778,
       [](const PstHeader& h) { return h.root.node_btree.block.value(); }},
      {"ROOT BREFNBT ib", 224, 8, 0x8182838485868788,
       [](const PstHeader& h) { return h.root.node_btree.index; }},
      {"ROOT BREFBBT bid", 232, 8, 0x9192939495969798,
       [](const PstHeader& h) { return h.root.block_btree.block.value(); }},
      {"ROOT BREFBBT ib", 240, 8, 0xA1A2A3A4A5A6A7A8,
       [](const PstHeader& h) { return h.root.block_btree.index; }},
      {"ROOT fAMapValid", 248, 1, 1,
       [](const PstHeader& h) -> std::uint64_t { return h.root.amap_valid; }},
      {"ROOT bReserved", 249, 1, 0xCC,
       [](const PstHeader& h) -> std::uint64_t { return h.root.reserved_byte; }},
      {"ROOT wReserved", 250, 2, 0xDDEE,
       [](const PstHeader& h) -> std::uint64_t { return h.root.reserved_word; }},
      {"rgbFM", 256, 8, 0x0A0B0C0D0E0F1011,
       [](const PstHeader& h) { return first_bytes(h.free_map.data(), 8); }},
      {"rgbFM end", 376, 8, 0x1A1B1C1D1E1F2021,
       [](const PstHeader& h) { return first_bytes(h.free_map.data() + 120, 8); }},
      {"rgbFP", 384, 8, 0x2A2B2C2D2E2F3031,
       [](const PstHeader& h) { return first_bytes(h.free_page_map.data(), 8); }},
      {"rgbFP end", 504, 8, 0x3A3B3C3D3E3F4041,
       [](const PstHeader& h) { return first_bytes(h.free_page_map.data() + 120, 8); }},
      {"bCryptMethod", 513, 1, 2,
       [](const PstHeader& h) -> std::uint64_t {
         return static_cast<std::uint64_t>(h.crypt_method);
       }},
      {"bidNextB", 516, 8, 0xB1B2B3B4B5B6B7B8, [](const PstHeader& h) { return h.next_block; }},
      {"rgbReserved2", 528, 3, 0xC1C2C3,
       [](const PstHeader& h) { return first_bytes(h.trailing.data(), 3); }},
      {"bReserved", 531, 1, 0xC4,
       [](const PstHeader& h) -> std::uint64_t { return h.trailing[3]; }},
      {"rgbReserved3", 532, 8, 0xD1D2D3D4D5D6D7D8,
       [](const PstHeader& h) { return first_bytes(h.trailing.data() + 4, 8); }},
      {"rgbReserved3 end", 556, 8, 0xE1E2E3E4E5E6E7E8,
       [](const PstHeader& h) { return first_bytes(h.trailing.data() + 28, 8); }},
  };
  // Every id and offset field is 4 bytes here, so the ROOT spans 164..203, against 180..251 in the
  // Unicode form.
  const FieldCase ansi[] = {
      {"dwReserved1", 16, 4, 0xA1A2A3A4,
       [](const PstHeader& h) -> std::uint64_t { return h.reserved1; }},
      {"dwReserved2", 20, 4, 0xB1B2B3B4,
       [](const PstHeader& h) -> std::uint64_t { return h.reserved2; }},
      {"bidNextB", 24, 4, 0x01020304, [](const PstHeader& h) { return h.next_block; }},
      {"bidNextP", 28, 4, 0x11121314, [](const PstHeader& h) { return h.next_page; }},
      {"dwUnique", 32, 4, 0xC1C2C3C4, [](const PstHeader& h) -> std::uint64_t { return h.unique; }},
      {"rgnid[0]", 36, 4, 0xD1D2D3D4,
       [](const PstHeader& h) -> std::uint64_t { return h.nids[0]; }},
      {"rgnid[31]", 160, 4, 0xE1E2E3E4,
       [](const PstHeader& h) -> std::uint64_t { return h.nids[31]; }},
      {"ROOT dwReserved", 164, 4, 0xF1F2F3F4,
       [](const PstHeader& h) -> std::uint64_t { return h.root.reserved; }},
      {"ROOT ibFileEof", 168, 4, 0x31323334,
       [](const PstHeader& h) { return h.root.file_eof_index; }},
      {"ROOT ibAMapLast", 172, 4, 0x41424344,
       [](const PstHeader& h) { return h.root.last_amap_index; }},
      {"ROOT cbAMapFree", 176, 4, 0x51525354, [](const PstHeader& h) { return h.root.amap_free; }},
      {"ROOT cbPMapFree", 180, 4, 0x61626364, [](const PstHeader& h) { return h.root.pmap_free; }},
      {"ROOT BREFNBT bid", 184, 4, 0x71727374,
       [](const PstHeader& h) { return h.root.node_btree.block.value(); }},
      {"ROOT BREFNBT ib", 188, 4, 0x81828384,
       [](const PstHeader& h) { return h.root.node_btree.index; }},
      {"ROOT BREFBBT bid", 192, 4, 0x91929394,
       [](const PstHeader& h) { return h.root.block_btree.block.value(); }},
      {"ROOT BREFBBT ib", 196, 4, 0xA1A2A3A4,
       [](const PstHeader& h) { return h.root.block_btree.index; }},
      {"ROOT fAMapValid", 200, 1, 1,
       [](const PstHeader& h) -> std::uint64_t { return h.root.amap_valid; }},
      {"ROOT bReserved", 201, 1, 0xCC,
       [](const PstHeader& h) -> std::uint64_t { return h.root.reserved_byte; }},
      {"ROOT wReserved", 202, 2, 0xDDEE,
       [](const PstHeader& h) -> std::uint64_t { return h.root.reserved_word; }},
      {"rgbFM", 204, 8, 0x0A0B0C0D0E0F1011,
       [](const PstHeader& h) { return first_bytes(h.free_map.data(), 8); }},
      {"rgbFM end", 324, 8, 0x1A1B1C1D1E1F2021,
       [](const PstHeader& h) { return first_bytes(h.free_map.data() + 120, 8); }},
      {"rgbFP", 332, 8, 0x2A2B2C2D2E2F3031,
       [](const PstHeader& h) { return first_bytes(h.free_page_map.data(), 8); }},
      {"rgbFP end", 452, 8, 0x3A3B3C3D3E3F4041,
       [](const PstHeader& h) { return first_bytes(h.free_page_map.data() + 120, 8); }},
      {"bCryptMethod", 461, 1, 1,
       [](const PstHeader& h) -> std::uint64_t {
         return static_cast<std::uint64_t>(h.crypt_method);
       }},
      {"rgbReserved2", 476, 3, 0xC1C2C3,
       [](const PstHeader& h) { return first_bytes(h.trailing.data(), 3); }},
      {"bReserved", 479, 1, 0xC4,
       [](const PstHeader& h) -> std::uint64_t { return h.trailing[3]; }},
      {"rgbReserved3", 480, 8, 0xD1D2D3D4D5D6D7D8,
       [](const PstHeader& h) { return first_bytes(h.trailing.data() + 4, 8); }},
      {"rgbReserved3 end", 504, 8, 0xE1E2E3E4E5E6E7E8,
       [](const PstHeader& h) { return first_bytes(h.trailing.data() + 28, 8); }},
  };
  const std::pair<Form, std::span<const FieldCase>> forms[] = {{Form::Unicode, unicode},
                                                               {Form::Ansi, ansi}};
  for (const auto& [form, cases] : forms) {
    PstFormat format = form == Form::Unicode ? PstFormat::Unicode : PstFormat::Ansi;
    auto bytes = small_file(form);
    // All fields are patched first and sealed once, so every comparison passes only if each value
    // lands in its own field.
    for (const FieldCase& c : cases) patch(bytes, c.offset, c.value, c.width);
    // The CRCs cover the fields above; the trailing 36 bytes lie outside both.
    PstWriter::seal_header(bytes, form);
    PstReader reader = PstReader::from_bytes(bytes);
    auto h = read_header(format, reader);
    ASSERT_TRUE(h) << h.error().text();
    for (const FieldCase& c : cases) {
      EXPECT_EQ(c.get(*h), c.value) << pst_format_name(format) << " " << c.name;
    }
    // The versions the writer itself sets: 23 for Unicode and 14 for ANSI.
    EXPECT_EQ(h->version, form == Form::Unicode ? 23 : 14);
    EXPECT_EQ(h->client_version, 19);
  }
}

TEST(ReadDensityList, KeepsItsFieldsFromTheirOffsets) {
  constexpr std::size_t kList = 0x4200;
  for (Form form : {Form::Unicode, Form::Ansi}) {
    PstFormat format = form == Form::Unicode ? PstFormat::Unicode : PstFormat::Ansi;
    // The trailer starts right after the CRC-covered body, at 496 for Unicode and 500 for ANSI.
    const std::size_t trailer = form == Form::Unicode ? 496 : 500;
    // The largest entry count each form accepts.
    const std::size_t max = form == Form::Unicode ? 119 : 120;
    auto bytes = small_file(form);
    bytes[kList] = 0xFF;  // only bit 0 counts
    bytes[kList + 1] = static_cast<std::uint8_t>(max);
    patch(bytes, kList + 4, 0x01020304, 4);  // ulCurrentPage
    // Entries start at offset 8, four bytes each; distinct values show both their order and their
    // count.
    for (std::size_t i = 0; i < max; ++i) patch(bytes, kList + 8 + 4 * i, 0xA0000000 + i, 4);
    patch(bytes, kList + trailer + 2, 0xBEEF, 2);  // wSig
    // Unicode trailer: ptype, ptypeRepeat, wSig, dwCRC, bid (8); ANSI: ..., wSig, bid (4), dwCRC.
    patch(bytes, kList + trailer + (form == Form::Unicode ? 8 : 4), 0x7654,
          form == Form::Unicode ? 8 : 4);
    // Recomputes the page CRC after all the changes.
    PstWriter::seal_page(bytes, form, kList);
    PstReader reader = PstReader::from_bytes(bytes);
    auto list = read_density_list(format, reader);
    ASSERT_TRUE(list) << list.error().text();
    EXPECT_TRUE(list->backfill_complete);
    EXPECT_EQ(list->current_page, 0x01020304u);
    ASSERT_EQ(list->entries.size(), max);
    EXPECT_EQ(list->entries.front(), 0xA0000000u);
    EXPECT_EQ(list->entries.back(), 0xA0000000u + max - 1);
    EXPECT_EQ(list->trailer.type, PageType::DensityList);
    EXPECT_EQ(list->trailer.signature, 0xBEEF);
    EXPECT_EQ(list->trailer.block.value(), 0x7654u);
  }
}

TEST(OpenFile, EachFormOpensInItsOwnAttempt) {
  auto unicode = PstFile::open_bytes(small_file(Form::Unicode));
  ASSERT_TRUE(unicode) << unicode.error().text();
  EXPECT_EQ((*unicode)->format(), PstFormat::Unicode);
  // An ANSI file of either version fails the Unicode attempt with the ANSI version error, then
  // opens in the ANSI attempt.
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
  // f[500] lies past 479, where the partial CRC stops, and before 524, so the Unicode attempt
  // fails only on dwCRCFull. wVer 36 is refused by both attempts, and the ANSI attempt's text is
  // kept.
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
    // Every header refusal has kind InvalidData, unlike a short read.
    EXPECT_EQ(file.error().kind(), IoErrorKind::InvalidData) << c.name;
  }
}

TEST(OpenFile, ShortFileFailsToFillTheBuffer) {
  for (Form form : {Form::Unicode, Form::Ansi}) {
    // Size 478 ends before the partial-CRC span ends at 479, and 511 is one byte short of the ANSI
    // header. So the ANSI attempt, whose error is kept, always runs out of bytes.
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
  // 600 bytes keeps both header forms whole but ends long before 0x4200.
  bytes.resize(600);
  auto file = PstFile::open_bytes(bytes);
  ASSERT_TRUE(file) << file.error().text();
  ASSERT_FALSE((*file)->density_list());
  EXPECT_EQ((*file)->density_list().error().text(), "failed to fill whole buffer");
}

TEST(OpenFile, UnknownAllocationMapStateIsReadAsNotValid) {
  auto bytes = small_file(Form::Unicode);
  // Offset 248 is fAMapValid in the Unicode ROOT, and 5 is beyond the three known states.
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
  // The first case flips a body byte without resealing, so only the CRC is wrong; nullptr marks it
  // because the CRC in the text varies. Offset 490 lies in the ANSI body's last 12 bytes
  // (488..499). The counts 119/120 and 120/121 sit on either side of each form's limit.
  const Case cases[] = {
      {Form::Unicode, [](auto& f, Form) { f[kList + 20] ^= 0xFF; }, nullptr},  // bad CRC, below
      {Form::Unicode,
       [&](auto& f, Form form) {
         // 0x81 in both ptype and ptypeRepeat gives a consistent trailer of the wrong type on the
         // density list page.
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
      // The count byte decides how many entries are read.
      EXPECT_EQ(list->entries.size(), std::size_t{bytes[kList + 1]});
    } else {
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error().text(), c.error);
    }
  }
}

// The writer's own list holds one entry, the value 1, with bit 0 of bFlags set.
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
    // mkdtemp replaces the X's in place, so the name must be a writable array.
    char name[] = "/tmp/pst-ndb-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  // Removes the directory and anything a test left in it.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

using OpenPath = TempDir;

// The read open fails first, so the write open is never tried and nothing is created.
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
    // Thirty nodes, each with a data tree and a sub-node tree holding a 30000-byte data tree under
    // 0x692, so the walk covers node lookups, data trees and sub-node lookups.
    std::vector<std::uint8_t> big(30000, 7);
    for (std::uint32_t i = 1; i <= 30; ++i) {
      std::uint64_t sub = w.add_sub_node_tree({{0x692, w.add_data_tree(big)}});
      // Node ids are i << 5 | 4: i = 1 gives 0x24, and i = 30 gives 0x3C4.
      w.add_node(i << 5 | 4, w.add_data_tree(std::vector<std::uint8_t>(i * 300, 3)), sub);
    }
    std::filesystem::path path = dir_ / "archive.pst";
    w.write(path);
    // A fixed past modification time, so any write during the walk would show up as a change.
    struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> before((std::istreambuf_iterator<char>(in)), {});
    in.close();

    {
      // The file is opened and released inside this scope, so both handles are closed before the
      // checks below.
      auto file = PstFile::open(path);
      ASSERT_TRUE(file) << file.error().text();
      // The write handle is open during the walk, so the unchanged bytes and time show it is never
      // written through.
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
        // The sub-node id is dereferenced as present because every node was added with a sub-node
        // tree.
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
  // A directory opens for reading but cannot be read as a file.
  auto folder = PstFile::open(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), IoErrorKind::Other);
}

TEST_F(OpenPath, ArchiveThatCannotBeWrittenStillOpens) {
  // The read-only permission below does not stop root.
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  std::filesystem::path path = dir_ / "read-only.pst";
  PstWriter w(Form::Unicode);
  w.add_node(0x21, w.add_data_block(std::vector<std::uint8_t>(5, 1)));
  w.write(path);
  // Owner read only, so the O_WRONLY open fails while the read open succeeds.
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
  // The same thread asks again while first still holds the lock.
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
    // The guard is still alive when the throw unwinds it, so its destructor sees one more uncaught
    // exception than at lock time.
    auto guard = (*file)->lock();
    ASSERT_TRUE(guard);
    throw std::runtime_error("reader died half way");
  } catch (const std::runtime_error&) {
  }
  // Two tries show that the flag stays set.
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
    // The other thread blocks in mutex_.lock(); owner_ holds this thread's id, not the other
    // thread's, so it is not refused as Nested.
    other = std::thread([&] {
      auto g = (*file)->lock();
      taken = g.ok();
    });
    // 50 ms gives the other thread time to reach the lock, and taken must still be false.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(taken);
  }
  // Leaving the scope released the lock, so the join returns once the other thread has taken it
  // and let it go.
  other.join();
  EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace pst
